#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <jsoncpp/json/value.h>

#include "app/base/log.h"
#include "app/line/line_settings.h"
#include "app/settings/setting_key.h"

namespace kv::app {

// What kvhost runs with, beside its outputs (each keeps its own: app/outputs/). Each field comes
// from its flag, else from the key of the same name in the settings file, else from the default
// below; the keys are in setting_keys.cpp.
struct Settings {
  // The site's name (site_setting.h); empty: the service's instance, else the host's name.
  std::string site;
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
  // The site's history: the stores of its units' records, which the pages' trends, MQTT's
  // alarm times and --resume read too.
  std::string history;
  int keep_days = 0;             // 0: keep every record
  int keep_records = 0;          // per unit; 0: keep every record
  int keep_rollups_days = 1095;  // three years of trends; 0: keep every roll-up
  std::string resume;
  std::string control;        // the Unix socket through which commands reach the poller
  std::string control_group;  // whose members may command through it too; empty: none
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
  // {"temperature": [LOW, HIGH], "humidity": [LOW, HIGH]}: what commands of every origin may
  // set; settings file only (app/settings/set_point_limits.h).
  Json::Value set_point_limits{Json::nullValue};

  // The whole settings file ("appSetting" included), handed to the device's Init and
  // InitSetting; an empty object without a file.
  Json::Value document{Json::objectValue};

  // Where the values came from, so that an error names each as it was given: the settings
  // file as errors name it ("settings file PATH"), the settings taken from it and the setting
  // flags given; and every key of the site (the outputs' too), as errors name them.
  std::string file;
  std::vector<std::string> file_keys;
  std::vector<std::string> flags;
  std::vector<KnownKey> known;

  LineSettings line() const;
  // The time from one round's mark to the next.
  std::chrono::milliseconds interval_duration() const {
    return std::chrono::milliseconds(static_cast<long long>(interval * 1000));
  }
};

// The log as the settings ask: --quiet (warnings and errors), --verbose (debug too),
// --log-format.
void configure_log(const Settings& settings, LogWriter& writer);

}  // namespace kv::app
