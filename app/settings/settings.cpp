/*
 * Fills a Settings object from a JSON settings file, checks the values and words the faults. One
 * table ties each key to a member of Settings, and the loader, the reference text and the error
 * texts look settings up in it. Reading and parsing throw SetupError when the file as a whole
 * cannot be used, while a fault in a single key is collected and returned, so that one run can
 * show them all. Applying the file comes before checking: setting_error() needs `file` and
 * `file_keys`, which the loader records, to name each setting as it was given.
 */
#include "app/settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

#include "app/base/history_path.h"
#include "app/base/setup_error.h"
#include "app/line/transport.h"

namespace kv::app {
namespace {

// clang-format off
const SettingKey kSettingKeys[] = {
  {"plugin",     &Settings::plugin,     "the plug-in to load (default: the one built beside kvhost, then the installed one)"},
  {"port",       &Settings::port,       "serial device of the line, e.g. /dev/ttyUSB0"},
  {"tcp",        &Settings::tcp,        "HOST:PORT of a Modbus TCP gateway, instead of --port"},
  {"rtu-over-tcp", &Settings::rtu_over_tcp, "HOST:PORT of a gateway that passes RTU frames through TCP, instead of --port"},
  {"baud",       &Settings::baud,       "line speed in baud"},
  {"parity",     &Settings::parity,     "parity: N, E or O"},
  {"data-bits",  &Settings::data_bits,  "data bits: 5 to 8"},
  {"stop-bits",  &Settings::stop_bits,  "stop bits: 1 or 2"},
  {"slave",      &Settings::slaves,     "the unit's slave address, 1 to 247, or its name in \"units\"; poll and watch take several: 1,2,3"},
  {"timeout-ms", &Settings::timeout_ms, "how long to wait for an answer, in milliseconds"},
  {"retries",    &Settings::retries,    "further attempts after a timeout, bad CRC or bad answer (never after an exception)"},
  {"interval",   &Settings::interval,   "seconds from the start of one round (a cycle of every unit) to the start of the next"},
  {"cycles",     &Settings::cycles,     "number of rounds to run, a cycle of every unit each (default: until interrupted)"},
  {"history",    &Settings::history,    "store each published record in this history database (FILE.db) or directory (several units: a folder per unit in it)"},
  {"keep-days",  &Settings::keep_days,  "history database: remove each unit's records older than this many days"},
  {"keep-records", &Settings::keep_records, "history database: keep this many newest records per unit"},
  {"keep-rollups-days", &Settings::keep_rollups_days, "history database: remove each unit's roll-ups (per minute and hour, for long trends) older than this many days; 0 keeps them all"},
  {"resume",     &Settings::resume,     "hand each unit's newest record stored in this history database or directory to its device at start"},
  {"pretty",     &Settings::pretty,     "print each view indented instead of as one line"},
  {"format",     &Settings::format,     "view: the view of each cycle; ndjson: one object per cycle naming its unit (the form for several units); influx: InfluxDB line protocol; none: nothing (the other outputs only)"},
  {"control",    &Settings::control,    "Unix socket: poll takes commands through it, command sends its command to that poller"},
  {"control-group", &Settings::control_group, "the control socket is mode 0660 in this group (a name or a number), whose members may command too"},
  {"units",      &Settings::units,      "the units of the line: [{\"slave\": N, \"name\": ..., \"appSetting\": {...}}, ...]"},
  {"trace",      &Settings::trace,      "show every frame on the line on standard error: time, direction, hex, what became of it"},
  {"quiet",      &Settings::quiet,      "only warnings and errors on standard error (no per-cycle lines)"},
  {"verbose",    &Settings::verbose,    "also debug lines (in a site of several units, each unit's cycle beside the round's line), and each failed attempt (timeout, bad CRC, exception, ...) as it happens"},
  {"log-format", &Settings::log_format, "the lines on standard error: text, or json (one object a line: time, level, unit, message)"},
  {"mqtt",       &Settings::mqtt,       "publish to this MQTT broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
  {"mqtt-prefix", &Settings::mqtt_prefix, "first levels of the MQTT topics (default: kvhost)"},
  {"mqtt-command", &Settings::mqtt_command, "accept commands on PREFIX/NAME/set"},
  {"mqtt-cafile", &Settings::mqtt_cafile, "CA certificates for mqtts:// (default: the system's)"},
  {"mqtt-certfile", &Settings::mqtt_certfile, "mqtts://: kvhost's client certificate (PEM), for a broker that asks for one"},
  {"mqtt-keyfile", &Settings::mqtt_keyfile, "mqtts://: the private key of --mqtt-certfile (PEM, unencrypted)"},
  {"mqtt-discovery", &Settings::mqtt_discovery, "publish Home Assistant's MQTT discovery configs for every unit"},
  {"mqtt-discovery-prefix", &Settings::mqtt_discovery_prefix, "the discovery topics' first level (default: homeassistant)"},
  {"mqtt-username", &Settings::mqtt_username, "MQTT user name (settings file only)"},
  {"mqtt-password", &Settings::mqtt_password, "MQTT password (settings file only)"},
  {"metrics-listen", &Settings::metrics_listen, "serve Prometheus metrics on [HOST:]PORT (default host 127.0.0.1)"},
  {"influx",     &Settings::influx,     "write every cycle to InfluxDB: http[s]://HOST:PORT/write?db=NAME (1.x) or http[s]://HOST:PORT/api/v2/write?org=ORG&bucket=BUCKET (2.x)"},
  {"influx-token", &Settings::influx_token, "InfluxDB token, sent as \"Authorization: Token ...\" (settings file only)"},
  {"web-listen", &Settings::web_listen, "serve the site's web pages on [HOST:]PORT (default host 127.0.0.1); users in \"web-users\""},
  {"web-cert",   &Settings::web_cert,   "the web pages over HTTPS: certificate chain (PEM)"},
  {"web-key",    &Settings::web_key,    "the web pages over HTTPS: private key (PEM)"},
  {"web-users",  &Settings::web_users,  "who may log in to the web pages and command: {\"NAME\": \"HASH\"} (settings file only; kvhost passwd NAME prints a HASH)"},
  {"web-viewers", &Settings::web_viewers, "who may log in to the web pages and only look: {\"NAME\": \"HASH\"} (settings file only)"},
};
// clang-format on

constexpr const char* kDeviceSettingsKey = "appSetting";

// Stores one JSON value in the member that the key's row points at. Each overload that tests the
// type does so before it writes, so a refused value leaves the setting as it was. The caller takes
// an empty `error` to mean that the value was stored.
struct FromJson {
  const Json::Value& value;
  Settings& settings;
  const std::string& name;
  std::string& error;

  void operator()(std::string Settings::*field) const {
    if (!value.isString()) {
      error = quoted_key(name) + " must be a string";
      return;
    }
    // An empty text means "not given" elsewhere, as in line() and setting_problems(), so a file
    // that spells one out is refused instead of being silently ignored.
    if (value.asString().empty()) {
      error = quoted_key(name) + " must not be empty";
      return;
    }
    settings.*field = value.asString();
  }
  void operator()(int Settings::*field) const {
    // jsoncpp counts a number without a fraction and within int's range as an int: 9600.0 is
    // taken, 9600.5 and 3000000000 are refused. asInt() therefore cannot throw below.
    if (!value.isInt()) {
      error = quoted_key(name) + " must be an integer";
      return;
    }
    settings.*field = value.asInt();
  }
  void operator()(double Settings::*field) const {
    // Whole numbers pass too, so both 10 and 2.5 are taken. The range is left to
    // setting_problems().
    if (!value.isNumeric()) {
      error = quoted_key(name) + " must be a number";
      return;
    }
    settings.*field = value.asDouble();
  }
  void operator()(bool Settings::*field) const {
    if (!value.isBool()) {
      error = quoted_key(name) + " must be true or false";
      return;
    }
    settings.*field = value.asBool();
  }
  // One integer, or an array of them.
  void operator()(std::vector<int> Settings::*field) const {
    // Collected apart from the setting, so that a list with a bad item does not leave half of it
    // behind.
    std::vector<int> numbers;
    if (value.isInt()) numbers.push_back(value.asInt());
    if (value.isArray()) {
      for (const Json::Value& item : value) {
        // Stopping early leaves fewer numbers than items, which the size test below notices: [1,
        // "x", 3] yields one number for three items and is refused.
        if (!item.isInt()) break;
        numbers.push_back(item.asInt());
      }
    }
    // An empty array is refused by the first test. The size is compared for arrays alone, because
    // a single integer has size 0 in jsoncpp while `numbers` holds one.
    if (numbers.empty() || (value.isArray() && numbers.size() != value.size())) {
      error = quoted_key(name) + " must be an integer or an array of integers";
      return;
    }
    settings.*field = numbers;
  }
  // Sets no error: the value is stored as it is, whatever its JSON type.
  void operator()(Json::Value Settings::*field) const { settings.*field = value; }
};

// A settings file is small: anything larger is not one.
constexpr std::size_t kMaxSettingsBytes = 1u << 20;
// Deep enough for any settings object; deeper nesting is refused before it costs stack.
constexpr int kMaxSettingsNesting = 64;

// The file's bytes: a regular file of at most kMaxSettingsBytes, read without waiting on a
// FIFO or a device.
std::string read_settings_bytes(const std::string& path, const std::string& where) {
  // Opening a FIFO for reading would otherwise block until a writer came, before the file type
  // could be looked at. O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SetupError(where + "cannot read it: " + std::strerror(errno));
  // Closes the descriptor on every way out, the throws below included.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asks about the open descriptor, not the path, so the file that is checked is the file that is
  // read, even if the path is replaced meanwhile.
  if (fstat(fd, &info) != 0) throw SetupError(where + "cannot read it: " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw SetupError(where + "not a regular file");
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no fault of the file; this test has to come before the
    // general one.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw SetupError(where + "cannot read it: " + std::strerror(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Checked after each piece, so a file that grows while it is read cannot fill memory: at most
    // one buffer of 16384 bytes lies above the limit. Exactly 1048576 bytes still pass.
    if (bytes.size() > kMaxSettingsBytes) throw SetupError(where + "larger than 1 MiB");
  }
  return bytes;
}

// The first of jsoncpp's errors on one line: "* Line 1, Column 21\n  Missing ',' ...\n"
// becomes "line 1, column 21: Missing ',' ...". Only the first line of the message is kept: a
// key quoted in it may hold a line break of its own.
std::string first_parse_error(const std::string& errors) {
  const std::size_t end_of_place = errors.find('\n');
  // Without a line break the end is npos, and the whole text is taken as the place.
  std::string place = errors.substr(0, end_of_place);
  if (place.rfind("* ", 0) == 0) place.erase(0, 2);
  for (const char* word : {"Line", "Column"}) {
    const std::size_t at = place.find(word);
    if (at != std::string::npos) place[at] = static_cast<char>(std::tolower(place[at]));
  }
  if (end_of_place == std::string::npos) return place;
  std::string message = errors.substr(end_of_place + 1);
  message = message.substr(0, message.find('\n'));
  // A message of nothing but spaces is erased completely, and the place is then returned alone.
  message.erase(0, message.find_first_not_of(' '));
  for (char& c : message) {
    // Control characters quoted from the file become spaces, so they cannot act on a terminal.
    // Without the cast, bytes of UTF-8 text would be negative where char is signed and be replaced
    // too.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return message.empty() ? place : place + ": " + message;
}

// The settings object of a file's text; `where` begins each error.
Json::Value parse_document(const std::string& bytes, const std::string& where) {
  // Repeated here because apply_settings_text() also takes text that did not pass through
  // read_settings_bytes().
  if (bytes.size() > kMaxSettingsBytes) throw SetupError(where + "larger than 1 MiB");
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kMaxSettingsNesting;
  builder["rejectDupKeys"] = true;  // a key given twice is a mistake, not its last value
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value document;
  std::string errors;
  bool parsed = false;
  // jsoncpp reports nesting beyond stackLimit by an exception, not by returning false, so it needs
  // its own way to a SetupError.
  try {
    parsed = reader->parse(bytes.data(), bytes.data() + bytes.size(), &document, &errors);
  } catch (const Json::Exception&) {
    throw SetupError(where + "not valid JSON: nested more than " +
                     std::to_string(kMaxSettingsNesting) + " levels deep");
  }
  if (!parsed) throw SetupError(where + "not valid JSON: " + first_parse_error(errors));
  // Valid JSON such as [1] or 5 ends here; the caller asks for member names, which such a value
  // does not have.
  if (!document.isObject()) throw SetupError(where + "not a JSON object");
  return document;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The {name} at `at` of an error text: the setting's name, or nothing when it is none.
std::optional<std::string> named_setting(const std::string& text, std::size_t at) {
  // Gives nothing for an unknown name, so braces that enclose something else stay in the text. For
  // "{tcp} must be" at 0, the closing brace is at 4 and the name is the 3 characters from 1.
  if (text[at] != '{') return std::nullopt;
  const std::size_t end = text.find('}', at);
  if (end == std::string::npos) return std::nullopt;
  std::string name = text.substr(at + 1, end - at - 1);
  if (find_setting(name) == nullptr) return std::nullopt;
  return name;
}

// The type of a setting's value in the file, and its default in `defaults`.
struct Described {
  const Settings& defaults;
  std::string operator()(std::string Settings::*field) const {
    const std::string& value = defaults.*field;
    // Shown as a word, since an empty default would leave the line ending after "default ".
    return "string, default " + (value.empty() ? std::string("none") : value);
  }
  std::string operator()(int Settings::*field) const {
    return "integer, default " + std::to_string(defaults.*field);
  }
  std::string operator()(double Settings::*field) const {
    // Printed through a stream to avoid the six fixed decimals of std::to_string: 2.5 stays "2.5".
    std::ostringstream text;
    text << "number, default " << defaults.*field;
    return text.str();
  }
  std::string operator()(bool Settings::*field) const {
    return std::string("true or false, default ") + (defaults.*field ? "true" : "false");
  }
  std::string operator()(std::vector<int> Settings::*field) const {
    std::string numbers;
    for (int number : defaults.*field)
      numbers += (numbers.empty() ? "" : ",") + std::to_string(number);
    return "integer or array of integers, default " + numbers;
  }
  std::string operator()(Json::Value Settings::*) const { return "array of objects, default none"; }
};

}  // namespace

// Picks the kind of line by which text is filled: `tcp` comes before `rtu_over_tcp`, and a serial
// line is what remains. setting_problems() refuses more than one of them, so after that check the
// order decides nothing. A serial line gets an empty gateway.
LineSettings Settings::line() const {
  LineSettings line_settings;
  line_settings.kind = !tcp.empty()            ? LineKind::modbus_tcp
                       : !rtu_over_tcp.empty() ? LineKind::rtu_over_tcp
                                               : LineKind::serial;
  line_settings.port = port;
  line_settings.gateway = !tcp.empty() ? tcp : rtu_over_tcp;
  line_settings.baud = baud;
  // An empty parity would make parity[0] a NUL character, so N is used instead.
  line_settings.parity = parity.empty() ? 'N' : parity[0];
  line_settings.data_bits = data_bits;
  line_settings.stop_bits = stop_bits;
  // front() on an empty list is undefined, and setting_problems() lets the list be empty when
  // `unit_names` is not; address 1 is used then.
  line_settings.slave = slaves.empty() ? 1 : slaves.front();
  line_settings.timeout_ms = timeout_ms;
  return line_settings;
}

// Lets jsoncpp do the quoting, so a line break in a key comes out as \n within one line. With
// emitUTF8 a letter such as é stays readable instead of becoming an escape.
std::string quoted_key(const std::string& name) {
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  return Json::writeString(writer, Json::Value(name));
}

// The pointer leads into the constant table, so it stays valid and must not be freed. It is null
// for an unknown name, which callers use as the test for a misspelt key.
const SettingKey* find_setting(const std::string& name) {
  for (const SettingKey& key : kSettingKeys) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

std::vector<std::string> setting_names() {
  std::vector<std::string> names;
  for (const SettingKey& key : kSettingKeys) names.emplace_back(key.name);
  return names;
}

std::vector<std::string> settings_reference() {
  // A freshly made Settings supplies the defaults, so the reference follows the initial values of
  // the struct without a second list to maintain.
  const Settings defaults;
  std::vector<std::string> lines;
  for (const SettingKey& key : kSettingKeys) {
    lines.push_back(std::string(key.name) + ": " + std::visit(Described{defaults}, key.field));
    lines.push_back(std::string("    ") + key.help);
  }
  // The device's own object has no row in the table, so its lines are added by hand.
  lines.push_back(std::string(kDeviceSettingsKey) + ": object, default none");
  lines.push_back(
      "    the device's own settings, handed to it as they are (a unit's own over them)");
  return lines;
}

// Reads first and changes `settings` afterwards, so a file that cannot be read leaves it as it
// was. The source text is what later starts the errors about the file's keys, as in "settings file
// PATH: ".
std::vector<std::string> apply_settings_file(
    const std::string& path, const std::vector<std::string>& names,
    const std::function<bool(const std::string&)>& given_as_flag, Settings& settings) {
  const std::string source = "settings file " + path;
  return apply_settings_text(read_settings_bytes(path, source + ": "), source, names, given_as_flag,
                             settings);
}

std::vector<std::string> apply_settings_text(
    const std::string& text, const std::string& source, const std::vector<std::string>& names,
    const std::function<bool(const std::string&)>& given_as_flag, Settings& settings) {
  const std::string where = source + ": ";
  // A parse error throws before the assignment, so the former document and `file` stay in place.
  settings.document = parse_document(text, where);
  settings.file = source;
  std::vector<std::string> problems;
  // A misspelt key would leave its setting at the default without a word: every key must be a
  // setting, except the device's own "appSetting".
  for (const std::string& name : settings.document.getMemberNames()) {
    // Compared with the whole table, not with `names`: a key that another command uses is accepted
    // here and merely not applied.
    if (name != kDeviceSettingsKey && find_setting(name) == nullptr) {
      problems.push_back(where + "unknown key " + quoted_key(name));
    }
  }
  for (const std::string& name : names) {
    const SettingKey* key = find_setting(name);
    // The command line wins over the file. The skipped key does not enter `file_keys` either, so
    // errors will name it as a flag.
    if (key == nullptr || given_as_flag(name)) continue;
    // find() returns null for a missing key and adds nothing to the document.
    const Json::Value* value = settings.document.find(name.data(), name.data() + name.size());
    // A JSON null counts as left out: {"port": null} keeps the present value and is no fault.
    if (value == nullptr || value->isNull()) continue;
    std::string error;
    std::visit(FromJson{*value, settings, name, error}, key->field);
    if (!error.empty()) {
      problems.push_back(where + error);
    } else {
      // Listed once its value is stored, so a later error quotes the key and starts with the file.
      settings.file_keys.push_back(name);
    }
  }
  return problems;
}

// Gives at most one warning, which names the first secret found in the order password, token, web
// users. The values are looked at after loading, so it belongs after the settings file was
// applied.
void warn_if_secret_readable(const std::string& path, const Settings& settings, const Log& log) {
  const char* secret = !settings.mqtt_password.empty()  ? "the MQTT password"
                       : !settings.influx_token.empty() ? "the InfluxDB token"
                                                        : nullptr;
  struct stat info {};
  // A Json::Value that was not set has size 0, so a site without web users brings no warning.
  if (secret == nullptr && settings.web_users.size() + settings.web_viewers.size() > 0) {
    secret = "the web users' password hashes";
  }
  // The tests run from left to right: stat() fills `info` last, and a file it cannot look at ends
  // the function without a message.
  if (secret == nullptr || path.empty() || stat(path.c_str(), &info) != 0) return;
  // Any permission bit for group or others is enough, not just reading: mode 0640 leaves 0040 and
  // warns, mode 0600 leaves 0.
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    log.warning("settings file " + path + " holds " + secret +
                " and others may read it; chmod 600 it");
  }
}

void configure_log(const Settings& settings, LogWriter& writer) {
  // `quiet` is tested first and would win if both were set, a pair that setting_problems()
  // refuses.
  writer.set_threshold(settings.quiet     ? LogLevel::warning
                       : settings.verbose ? LogLevel::debug
                                          : LogLevel::info);
  // Any text other than "json" selects the plain format; misspelt ones are caught by
  // setting_problems().
  writer.set_format(settings.log_format == "json" ? LogFormat::json : LogFormat::text);
}

// Needs two walks, since a key named late in the text can change how an earlier name is spelled
// and whether the file comes first. With `quiet` from the file and `verbose` as a flag, "{quiet}
// and {verbose} exclude each other" becomes the file's name, a colon and "quiet" and --verbose
// exclude each other, with quiet in double quotes.
std::string setting_error(const Settings& settings, const std::string& text) {
  bool names_file_key = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::optional<std::string> name = named_setting(text, at);
    names_file_key = names_file_key || (name && listed(settings.file_keys, *name));
  }
  std::string error = names_file_key && !settings.file.empty() ? settings.file + ": " : "";
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "{{") == 0) {
      error += '{';
      // Passes the second brace as well, so that it cannot open a name.
      ++at;
    } else if (const std::optional<std::string> name = named_setting(text, at)) {
      // A given flag keeps its dashes in any line. Otherwise the name is quoted when it came from
      // the file, when the line is about the file, or when the setting is a Json::Value.
      const bool as_key =
          !listed(settings.flags, *name) && (listed(settings.file_keys, *name) || names_file_key ||
                                             std::holds_alternative<Json::Value Settings::*>(
                                                 find_setting(*name)->field));  // the file's only
      error += as_key ? quoted_key(*name) : "--" + *name;
      // Lands on the closing brace, and the loop steps past it: {tcp} at 0 goes to 4, then 5.
      at += name->size() + 1;
    } else {
      error += text[at];
    }
  }
  return error;
}

std::string literal(const std::string& text) {
  std::string escaped;
  // Doubling the opening brace is enough, since a closing one alone starts nothing: "a{b}" becomes
  // "a{{b}", which setting_error() writes as "a{b}".
  for (char c : text) escaped += c == '{' ? std::string("{{") : std::string(1, c);
  return escaped;
}

// Goes on after a fault, so the list holds the faults of all settings in the order of the checks.
// A new check adds its text through `bad`, with {name} for each setting and literal() around text
// from outside.
std::vector<std::string> setting_problems(const Settings& s, bool needs_line) {
  std::vector<std::string> found;
  const auto bad = [&](const std::string& text) { found.push_back(setting_error(s, text)); };
  // Each test counts as 0 or 1, so the sum is the number of ways in which a line was given.
  const int lines = !s.port.empty() + !s.tcp.empty() + !s.rtu_over_tcp.empty();
  // No setting was given here that could be named as it was given, so the text spells out both
  // forms itself.
  if (needs_line && lines == 0) {
    bad("no serial port: give --port, or \"port\" in the settings file (or --tcp or "
        "--rtu-over-tcp for a gateway)");
  }
  if (lines > 1) bad("give one of {port}, {tcp} and {rtu-over-tcp}");
  if (!s.tcp.empty() && !parse_host_port(s.tcp)) bad("{tcp} must be HOST:PORT");
  if (!s.rtu_over_tcp.empty() && !parse_host_port(s.rtu_over_tcp)) {
    bad("{rtu-over-tcp} must be HOST:PORT");
  }
  // The two tests are chained so that 0 or a negative speed brings one fault, not a second one
  // about the supported speeds.
  if (s.baud <= 0) {
    bad("{baud} must be positive");
  } else if (!supported_baud(s.baud)) {
    bad("{baud} " + std::to_string(s.baud) + " is not a supported line speed (one of " +
        supported_bauds_text() + ")");
  }
  // Capitals only: the caller has to convert the text first, as SettingOptions does.
  if (s.parity != "N" && s.parity != "E" && s.parity != "O") bad("{parity} must be N, E or O");
  if (s.data_bits < 5 || s.data_bits > 8) bad("{data-bits} must be 5 to 8");
  if (s.stop_bits < 1 || s.stop_bits > 2) bad("{stop-bits} must be 1 or 2");
  if (s.slaves.empty() && s.unit_names.empty()) bad("{slave} needs at least one address");
  for (std::size_t i = 0; i < s.slaves.size(); ++i) {
    // The first address out of range ends the loop, so a long list of bad ones brings a single
    // line.
    if (s.slaves[i] < 1 || s.slaves[i] > 247) {
      bad("{slave} must be 1 to 247");
      break;
    }
    // Compares with the earlier addresses only, so a pair is reported once: 1,2,1 finds its repeat
    // at the third entry.
    for (std::size_t j = 0; j < i; ++j) {
      if (s.slaves[j] == s.slaves[i])
        bad("{slave} names " + std::to_string(s.slaves[i]) + " twice");
    }
  }
  if (s.timeout_ms < 1 || s.timeout_ms > 600000) bad("{timeout-ms} must be 1 to 600000");
  if (s.retries < 0 || s.retries > 100) bad("{retries} must be 0 to 100");
  // NaN is neither below 0 nor above 86400 and would pass both comparisons, hence the test for a
  // finite number. 0 is allowed, and the upper end is one day.
  if (!std::isfinite(s.interval) || s.interval < 0 || s.interval > 86400) {
    bad("{interval} must be 0 to 86400 seconds");
  }
  // -1 passes this test; refusal starts at -2.
  if (s.cycles < -1) bad("{cycles} must not be negative");
  if (s.format != "view" && s.format != "ndjson" && s.format != "influx" && s.format != "none") {
    bad("{format} must be view, ndjson, influx or none");
  }
  if (s.mqtt.empty() && (s.mqtt_command || !s.mqtt_cafile.empty() || !s.mqtt_certfile.empty() ||
                         !s.mqtt_keyfile.empty() || s.mqtt_discovery)) {
    bad("{mqtt-command}, {mqtt-cafile}, {mqtt-certfile}, {mqtt-keyfile} and {mqtt-discovery} "
        "need {mqtt}");
  }
  // Compares two truth values, so it holds when exactly one of the pair is given; both or neither
  // are fine.
  if (s.mqtt_certfile.empty() != s.mqtt_keyfile.empty()) {
    bad("{mqtt-certfile} and {mqtt-keyfile} go together");
  }
  // + and # are wildcards for MQTT subscriptions and are not allowed in a topic that is published
  // to.
  if (s.mqtt_prefix.empty() || s.mqtt_prefix.find_first_of("+#") != std::string::npos) {
    bad("{mqtt-prefix} must be a topic without + or #");
  }
  if (s.mqtt_discovery_prefix.empty() ||
      s.mqtt_discovery_prefix.find_first_of("+#") != std::string::npos) {
    bad("{mqtt-discovery-prefix} must be a topic without + or #");
  }
  if (s.keep_days < 0 || s.keep_days > 36500) bad("{keep-days} must be 0 to 36500");
  if (s.keep_records < 0) bad("{keep-records} must not be negative");
  // 0 in both limits means that nothing has to be pruned, so no history is required. The chain
  // tells a missing history from one that is a directory, and reports one of the two.
  if ((s.keep_days > 0 || s.keep_records > 0) && s.history.empty()) {
    bad("{keep-days} and {keep-records} need {history} FILE.db");
  } else if ((s.keep_days > 0 || s.keep_records > 0) && !names_database(s.history)) {
    // The path is outside text: literal() keeps a brace in it from being replaced as the name of a
    // setting.
    bad("{keep-days} and {keep-records} prune a history database (FILE.db), not the directory " +
        literal(quoted_key(s.history)));
  }
  if (!s.control_group.empty() && s.control.empty()) bad("{control-group} needs {control}");
  if (s.quiet && s.verbose) bad("{quiet} and {verbose} exclude each other");
  if (s.log_format != "text" && s.log_format != "json") bad("{log-format} must be text or json");
  return found;
}

// Runs every check and keeps the first fault, so the order in setting_problems() decides which one
// a caller sees.
std::optional<std::string> invalid_setting(const Settings& settings, bool needs_line) {
  std::vector<std::string> found = setting_problems(settings, needs_line);
  if (found.empty()) return std::nullopt;
  return found.front();
}

}  // namespace kv::app
