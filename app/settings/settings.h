#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <jsoncpp/json/value.h>

#include "app/base/log.h"
#include "app/line/line_settings.h"

namespace kv::app {

// What kvhost runs with. Each field comes from its flag, else from the key of the same name
// in the settings file, else from the default below.
struct Settings {
  std::string plugin;
  std::string port;
  std::string tcp;           // HOST:PORT of a Modbus TCP gateway, instead of a port
  std::string rtu_over_tcp;  // HOST:PORT of a gateway that passes RTU frames through
  int baud = 9600;
  std::string parity = "N";
  int data_bits = 8;
  int stop_bits = 1;
  std::vector<int> slaves{1};
  int timeout_ms = 1000;
  int retries = 1;
  double interval = 10;
  int cycles = -1;  // -1: until interrupted
  std::string history;
  int keep_days = 0;             // 0: keep every record
  int keep_records = 0;          // per unit; 0: keep every record
  int keep_rollups_days = 1095;  // three years of trends; 0: keep every roll-up
  std::string resume;
  bool pretty = false;
  std::string format = "view";  // view: the 801 text; ndjson: one tagged object per cycle;
                                // influx: InfluxDB line protocol; none: nothing
  std::string control;          // the Unix socket through which commands reach the poller
  std::string control_group;    // whose members may command through it too; empty: none
  // The "units" array of the settings file: {"slave": N, "name": ..., "appSetting": ...}.
  Json::Value units{Json::nullValue};
  bool slave_given = false;  // --slave on the command line: it chooses among "units"
  // --slave as given: addresses, or the names of units in "units"; `slaves` once resolved.
  std::vector<std::string> slave_arguments;
  // A command through a poller (set by command): a name that no "units" here resolves goes to
  // the poller as it is, into `unit_names`, since the poller knows its units' names.
  bool poller_names_units = false;
  std::vector<std::string> unit_names;
  bool trace = false;
  bool quiet = false;
  bool verbose = false;
  std::string log_format = "text";  // text, or json: one object a line
  std::string mqtt;                 // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: no MQTT
  std::string mqtt_prefix = "kvhost";
  bool mqtt_command = false;
  std::string mqtt_cafile;
  std::string mqtt_certfile;  // mqtts: kvhost's client certificate and its key
  std::string mqtt_keyfile;
  bool mqtt_discovery = false;  // Home Assistant's discovery configs
  std::string mqtt_discovery_prefix = "homeassistant";
  std::string mqtt_username;   // settings file only
  std::string mqtt_password;   // settings file only; never printed
  std::string metrics_listen;  // [HOST:]PORT; empty: no metrics
  std::string influx;          // the InfluxDB write URL; empty: none
  std::string influx_token;    // settings file only; never printed
  std::string web_listen;      // [HOST:]PORT; empty: no web pages
  std::string web_cert;        // HTTPS for the web pages: certificate chain and key (PEM)
  std::string web_key;
  // {"NAME": "HASH"}: who may log in and command, and who may log in and only look; settings
  // file only.
  Json::Value web_users{Json::nullValue};
  Json::Value web_viewers{Json::nullValue};

  // The whole settings file ("appSetting" included), handed to the device's Init and
  // InitSetting; an empty object without a file.
  Json::Value document{Json::objectValue};

  // Where the values came from, so that an error names each as it was given: the settings
  // file as errors name it ("settings file PATH"), the settings taken from it and the setting
  // flags given.
  std::string file;
  std::vector<std::string> file_keys;
  std::vector<std::string> flags;

  LineSettings line() const;
};

// A Json::Value field is read from the settings file only: it has no flag.
using SettingField =
    std::variant<std::string Settings::*, int Settings::*, double Settings::*, bool Settings::*,
                 std::vector<int> Settings::*, Json::Value Settings::*>;

struct SettingKey {
  const char* name;  // the flag without its dashes, and the key in the settings file
  SettingField field;
  const char* help;
};

// Every setting, by name; nullptr for a name that is none.
const SettingKey* find_setting(const std::string& name);
// The names of every setting.
std::vector<std::string> setting_names();
// A key of the settings file as an error names it: in double quotes, with control characters
// escaped as in JSON, so that the error stays on one line.
std::string quoted_key(const std::string& name);

// Every key a settings file may hold, in the order of the table, as two lines: the key, its
// type and its default ("baud: integer, default 9600"), then what it sets, indented.
std::vector<std::string> settings_reference();

// Reads the settings file into settings.document and fills each of `names` for which
// `given_as_flag` says no and the file has a value. Throws SetupError naming the file when it
// is no readable JSON object; returns every other fault (a key that is no setting, a value of
// the wrong type), one line each naming the file and the key.
std::vector<std::string> apply_settings_file(
    const std::string& path, const std::vector<std::string>& names,
    const std::function<bool(const std::string&)>& given_as_flag, Settings& settings);
// The same for the text of a settings file, named by `source` ("settings file PATH") in the
// errors: at most 1 MiB of one JSON object, nested at most 64 levels deep.
std::vector<std::string> apply_settings_text(
    const std::string& text, const std::string& source, const std::vector<std::string>& names,
    const std::function<bool(const std::string&)>& given_as_flag, Settings& settings);

// A warning on `log` when the settings file holds a secret (the MQTT password, the InfluxDB
// token) and others may read it.
void warn_if_secret_readable(const std::string& path, const Settings& settings, const Log& log);

// The log as the settings ask: --quiet (warnings and errors), --verbose (debug too),
// --log-format.
void configure_log(const Settings& settings, LogWriter& writer);

// An error about settings, naming each as it was given: every {name} of a setting in `text`
// becomes --name for a flag and "name" (quoted) for a key of the settings file, and the line
// starts with the file when it names one of its keys. A setting given neither way is named
// like those: quoted in a line about the file, else as a flag. "{{" stands for "{".
std::string setting_error(const Settings& settings, const std::string& text);
// Text from outside (a value, a key of the file) for setting_error: its braces stay as they are.
std::string literal(const std::string& text);

// Why the settings cannot be used: every fault, one line each as setting_error names them.
// `needs_line`: a port or a gateway is required.
std::vector<std::string> setting_problems(const Settings& settings, bool needs_line);
// The first of them, or nothing.
std::optional<std::string> invalid_setting(const Settings& settings, bool needs_line);

}  // namespace kv::app
