/*
 * Turns an error text with {name} placeholders into the line a user reads, each setting spelled
 * the way it was given. setting_error() walks the text twice: the first walk learns whether a key
 * from the settings file is named, and the second writes the line, because that answer decides
 * both the file prefix and the spelling of the other names. The settings' `known` keys are
 * searched before the common table.
 */
#include "app/settings/setting_error.h"

#include <algorithm>
#include <optional>

#include "app/base/text_checks.h"
#include "app/settings/setting_keys.h"

namespace kv::app {
namespace {

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<KnownKey> find_in(const std::vector<KnownKey>& keys, const std::string& name) {
  for (const KnownKey& key : keys) {
    if (name == key.name) return key;
  }
  return std::nullopt;
}

std::optional<KnownKey> known_key(const Settings& settings, const std::string& name) {
  // Built at the first call and kept: the names point at the literals of a constant table, so
  // copies stay valid.
  static const std::vector<KnownKey> common = common_key_names();
  if (std::optional<KnownKey> key = find_in(settings.known, name)) return key;
  return find_in(common, name);
}

// The {name} at `at` of an error text: the setting, or nothing when it is none.
std::optional<KnownKey> named_setting(const Settings& settings, const std::string& text,
                                      std::size_t at) {
  if (text[at] != '{') return std::nullopt;
  const std::size_t end = text.find('}', at);
  if (end == std::string::npos) return std::nullopt;
  // For "{baud}" at 0 the closing brace is at 5, so the name is the 4 characters from 1.
  return known_key(settings, text.substr(at + 1, end - at - 1));
}

}  // namespace

std::string quoted_key(const std::string& name) {
  return quoted_text(name);
}

std::string setting_error(const Settings& settings, const std::string& text) {
  bool names_file_key = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::optional<KnownKey> key = named_setting(settings, text, at);
    names_file_key = names_file_key || (key && listed(settings.file_keys, key->name));
  }
  std::string error = names_file_key && !settings.file.empty() ? settings.file + ": " : "";
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "{{") == 0) {
      error += '{';
      ++at;
    } else if (const std::optional<KnownKey> key = named_setting(settings, text, at)) {
      const std::string name = key->name;
      // A flag that was given wins, even in a line that starts with the file.
      const bool as_key = !listed(settings.flags, name) &&
                          (listed(settings.file_keys, name) || names_file_key || key->file_only);
      error += as_key ? quoted_key(name) : "--" + name;
      // Moves to the closing brace, which the loop's own step passes: {port} at 0 goes to 5, then
      // 6.
      at += name.size() + 1;
    } else {
      error += text[at];
    }
  }
  return error;
}

std::string literal(const std::string& text) {
  std::string escaped;
  for (char c : text) escaped += c == '{' ? std::string("{{") : std::string(1, c);
  return escaped;
}

}  // namespace kv::app
