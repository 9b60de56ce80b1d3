/*
 * Makes the value names in CLI11's help readable. The formatter from readable_help lets CLI11 lay
 * out an option's text, then swaps the type name in it for what readable_value_name makes of it.
 * That function splits the name at its colons, drops a generic type in front and turns range
 * checks into bounds.
 */
#include "app/cli/help_format.h"

#include <cstring>
#include <optional>
#include <vector>

namespace kv::app {
namespace {

// CLI11's names of the C++ types, which say nothing to an operator once a check names more.
const char* const kGenericTypes[] = {"TEXT", "INT", "UINT", "FLOAT", "NUMBER", "BOOLEAN"};

bool generic(const std::string& name) {
  for (const char* type : kGenericTypes) {
    if (name == type) return true;
  }
  return false;
}

// CLI11's Range check, "INT in [0 - 65535]", as its bounds: "0..65535".
std::optional<std::string> bounds_of(const std::string& part) {
  for (const char* type : {"INT in [", "UINT in [", "FLOAT in ["}) {
    const std::size_t start = std::strlen(type);
    // A part of any other shape ends as nullopt, and the caller then shows it unchanged.
    if (part.rfind(type, 0) != 0 || part.size() <= start || part.back() != ']') continue;
    const std::string inner = part.substr(start, part.size() - start - 1);
    // The spaces belong to the separator, so a minus sign is not mistaken for it: "INT in [-40 -
    // 85]" gives "-40..85".
    const std::size_t dash = inner.find(" - ");
    if (dash != std::string::npos) return inner.substr(0, dash) + ".." + inner.substr(dash + 3);
  }
  return std::nullopt;
}

class ReadableFormatter : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text = CLI::Formatter::make_option_opts(option);
    const std::string type = option->get_type_name();
    // In the other cases CLI11 prints no type name: an option text replaces it, and a flag takes
    // no value.
    if (option->get_option_text().empty() && option->get_type_size() != 0 && !type.empty()) {
      const std::size_t at = text.find(" " + type);
      if (at != std::string::npos) text.replace(at + 1, type.size(), readable_value_name(type));
    }
    return text;
  }
};

}  // namespace

std::string readable_value_name(const std::string& type_name) {
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const std::size_t colon = type_name.find(':', from);
    // Without a further colon the length is larger than what remains, and substr stops at the end,
    // so the last part is complete.
    parts.push_back(type_name.substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  // Dropped only when another part follows: "INT:POSITIVE" becomes "1..", while "TEXT" alone
  // stays, so the name does not end up empty.
  if (parts.size() > 1 && generic(parts.front())) parts.erase(parts.begin());
  std::string name;
  for (const std::string& part : parts) {
    const std::string shown = part == "NONNEGATIVE" ? std::string("0..")
                              : part == "POSITIVE"  ? std::string("1..")
                                                    : bounds_of(part).value_or(part);
    name += (name.empty() ? "" : ":") + shown;
  }
  return name;
}

std::shared_ptr<CLI::Formatter> readable_help() {
  return std::make_shared<ReadableFormatter>();
}

}  // namespace kv::app
