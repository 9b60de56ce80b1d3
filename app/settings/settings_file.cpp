/*
 * Turns the text of a JSON settings file into values in the variables that the setting keys are
 * bound to. Control runs from reading the bytes, through parsing them into one object, to a check
 * of its member names and a typed visit of each key's slot. A file that cannot be read or parsed
 * ends the work with an exception, while faults in single keys are gathered so that one run
 * reports them together. The secret check at the end looks at the slots, not the file's text, so
 * they must be filled before it is called.
 */
#include "app/settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/json_reading.h"
#include "app/base/setup_error.h"
#include "app/base/text_checks.h"
#include "app/settings/setting_error.h"
#include "app/settings/setting_keys.h"

namespace kv::app {
namespace {

// A settings file is small: anything larger is not one.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;
// Deep enough for any settings object; deeper nesting is refused before it costs stack.
constexpr int kMaxSettingsNesting = 64;

// A value of the file into where its key is bound; `error` says why it does not fit.
struct FromJson {
  // References only: the visitor must not outlive the std::visit expression it is built in. An
  // operator that sets `error` leaves its field untouched, so the earlier value survives a bad
  // one.
  const Json::Value& value;
  const std::string& name;
  std::string& error;

  void operator()(std::string* field) const {
    if (!value.isString()) {
      error = quoted_key(name) + " must be a string";
      return;
    }
    if (value.asString().empty()) {
      error = quoted_key(name) + " must not be empty";
      return;
    }
    *field = value.asString();
  }
  void operator()(int* field) const {
    // jsoncpp's isInt also checks the range and takes whole reals: 9600.0 fits, while 9600.5 and
    // 3000000000 are refused.
    if (!value.isInt()) {
      error = quoted_key(name) + " must be an integer";
      return;
    }
    *field = value.asInt();
  }
  void operator()(double* field) const {
    if (!value.isNumeric()) {
      error = quoted_key(name) + " must be a number";
      return;
    }
    *field = value.asDouble();
  }
  void operator()(bool* field) const {
    if (!value.isBool()) {
      error = quoted_key(name) + " must be true or false";
      return;
    }
    *field = value.asBool();
  }
  // One integer, or an array of them.
  void operator()(std::vector<int>* field) const {
    // Collected apart from the field so that a bad array changes nothing. [1, "x", 3] stops with
    // one number against a size of three and is refused; [] is refused because no number was
    // found.
    std::vector<int> numbers;
    if (value.isInt()) numbers.push_back(value.asInt());
    if (value.isArray()) {
      for (const Json::Value& item : value) {
        if (!item.isInt()) break;
        numbers.push_back(item.asInt());
      }
    }
    if (numbers.empty() || (value.isArray() && numbers.size() != value.size())) {
      error = quoted_key(name) + " must be an integer or an array of integers";
      return;
    }
    *field = numbers;
  }
  void operator()(Json::Value* field) const { *field = value; }
};

// The file's bytes: a regular file of at most kMaxSettingsBytes, read without waiting on a
// FIFO or a device.
std::string read_settings_bytes(const std::string& path, const std::string& where) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the file type
  // check below can refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SetupError(where + "cannot read it: " + std::strerror(errno));
  // Closes the descriptor on every way out, the throws below included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // Asks the open descriptor, not the path, so the file checked is the very one read even if the
  // path is replaced meanwhile.
  struct stat info {};
  if (fstat(fd, &info) != 0) throw SetupError(where + "cannot read it: " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw SetupError(where + "not a regular file");
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SetupError(where + "cannot read it: " + std::strerror(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Checked after each piece, so a file that grows while it is read cannot fill memory: at most
    // one buffer beyond the limit is held.
    if (bytes.size() > kMaxSettingsBytes) throw SetupError(where + "larger than 1 MiB");
  }
  return bytes;
}

// The settings object of a file's text; `where` begins each error.
Json::Value parse_document(const std::string& bytes, const std::string& where) {
  // The size limit is given again here because apply_settings_text also takes text that did not
  // pass through read_settings_bytes.
  JsonText read = read_json(bytes, {kMaxSettingsBytes, kMaxSettingsNesting});
  if (read.fault) {
    switch (*read.fault) {
      case JsonFault::too_large:
        throw SetupError(where + "larger than 1 MiB");
      case JsonFault::too_deep:
      case JsonFault::not_json:
        throw SetupError(where + "not valid JSON: " + read.why);
    }
  }
  if (!read.value.isObject()) throw SetupError(where + "not a JSON object");
  return std::move(read.value);
}

bool is_known(const std::vector<KnownKey>& known, const std::string& name) {
  for (const KnownKey& key : known) {
    if (name == key.name) return true;
  }
  return false;
}

// Whether a secret's slot holds one.
struct Held {
  // The slot's type picks the overload: strings and JSON values count as held when not empty, and
  // the template answers no for every other type.
  bool operator()(const std::string* value) const { return !value->empty(); }
  bool operator()(const Json::Value* value) const { return !value->empty(); }
  template <class Other>
  bool operator()(const Other*) const {
    return false;
  }
};

}  // namespace

std::vector<std::string> apply_settings_file(const std::string& path,
                                             const std::vector<SettingKey>& keys,
                                             const std::vector<KnownKey>& known,
                                             const GivenAsFlag& given_as_flag, Settings& settings) {
  // Every error names the file: its name must show as it is.
  if (has_control_character(path)) {
    throw SetupError("settings file " + quoted_text(path) + ": a name with a control character");
  }
  const std::string source = "settings file " + path;
  return apply_settings_text(read_settings_bytes(path, source + ": "), source, keys, known,
                             given_as_flag, settings);
}

std::vector<std::string> apply_settings_text(const std::string& text, const std::string& source,
                                             const std::vector<SettingKey>& keys,
                                             const std::vector<KnownKey>& known,
                                             const GivenAsFlag& given_as_flag, Settings& settings) {
  const std::string where = source + ": ";
  // Parsed before anything is stored: if this throws, `settings` is as it was.
  settings.document = parse_document(text, where);
  settings.file = source;
  std::vector<std::string> problems;
  // Every key must be a setting, except the device's own "appSetting".
  for (const std::string& name : settings.document.getMemberNames()) {
    if (name != kDeviceSettingsKey && !is_known(known, name)) {
      problems.push_back(where + "unknown key " + quoted_key(name));
    }
  }
  for (const SettingKey& key : keys) {
    const std::string name = key.name;
    // Skipped before its type is looked at, so a wrong value in the file is not reported when a
    // flag overrides it.
    if (given_as_flag(name)) continue;
    const Json::Value* value = settings.document.find(name.data(), name.data() + name.size());
    // A null counts as absent: {"baud": null} leaves the field as it was and adds nothing to
    // file_keys.
    if (value == nullptr || value->isNull()) continue;
    std::string error;
    std::visit(FromJson{*value, name, error}, key.slot);
    if (!error.empty()) {
      // The loop goes on after a fault, so with a non-empty result `settings` is already partly
      // filled from the good keys.
      problems.push_back(where + error);
    } else {
      settings.file_keys.push_back(name);
    }
  }
  return problems;
}

void warn_if_secret_readable(const std::string& path, const std::vector<SettingKey>& keys,
                             const Log& log) {
  const char* secret = nullptr;
  for (const SettingKey& key : keys) {
    // The first secret found is the one the warning names; later ones are not looked at.
    if (secret == nullptr && key.use == KeyUse::secret && std::visit(Held{}, key.slot)) {
      secret = key.secret;
    }
  }
  struct stat info {};
  if (secret == nullptr || path.empty() || stat(path.c_str(), &info) != 0) return;
  // Any permission bit for group or others counts: mode 0640 leaves 0040 and warns, 0600 leaves 0
  // and stays silent.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    log.warning("settings file " + path + " holds " + secret +
                " and others may read it; chmod 600 it");
  }
}

}  // namespace kv::app
