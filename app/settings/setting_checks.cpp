/*
 * Checks settings before anything is opened and gives the faults back as texts instead of
 * throwing. setting_problems gathers the faults of the common settings, including those found by
 * the set point and roll-up checks, and invalid_setting keeps the first. The control character
 * checks work on bound keys instead, so they serve the common settings and an output's own keys
 * alike.
 */
#include "app/settings/setting_checks.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/base/history_path.h"
#include "app/base/net_address.h"
#include "app/base/text_checks.h"
#include "app/line/transport.h"
#include "app/settings/history_tiers.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/setting_error.h"

namespace kv::app {
namespace {

// Whether the text of a slot holds a control character; other values hold no text.
struct HoldsControl {
  // std::visit picks this overload for a slot that points to a string; the template takes the
  // other types.
  bool operator()(const std::string* value) const { return has_control_character(*value); }
  template <class Other>
  bool operator()(const Other*) const {
    return false;
  }
};

}  // namespace

std::vector<std::string> setting_problems(const Settings& s, bool needs_line) {
  std::vector<std::string> found;
  // Each text passes through setting_error, which puts the option's name in place of {key}; the
  // texts of the two helper checks at the end come in the same form.
  const auto bad = [&](const std::string& text) { found.push_back(setting_error(s, text)); };
  // Counts the ways to the line that are given: port and tcp together make 2. None is a fault only
  // when `needs_line`, more than one always is.
  const int lines = !s.port.empty() + !s.tcp.empty() + !s.rtu_over_tcp.empty();
  if (needs_line && lines == 0) {
    bad("no serial port: give --port, or \"port\" in the settings file (or --tcp or "
        "--rtu-over-tcp for a gateway)");
  }
  if (lines > 1) bad("give one of {port}, {tcp} and {rtu-over-tcp}");
  if (!s.tcp.empty() && !parse_host_port(s.tcp)) bad("{tcp} must be HOST:PORT");
  if (!s.rtu_over_tcp.empty() && !parse_host_port(s.rtu_over_tcp)) {
    bad("{rtu-over-tcp} must be HOST:PORT");
  }
  // A separate branch, so that 0 or a negative speed gets the plain message without the list of
  // speeds.
  if (s.baud <= 0) {
    bad("{baud} must be positive");
  } else if (!supported_baud(s.baud)) {
    bad("{baud} " + std::to_string(s.baud) + " is not a supported line speed (one of " +
        supported_bauds_text() + ")");
  }
  if (s.parity != "N" && s.parity != "E" && s.parity != "O") bad("{parity} must be N, E or O");
  if (s.data_bits < 5 || s.data_bits > 8) bad("{data-bits} must be 5 to 8");
  if (s.stop_bits < 1 || s.stop_bits > 2) bad("{stop-bits} must be 1 or 2");
  // Units given by name stand in for a list of addresses.
  if (s.slaves.empty() && s.unit_names.empty()) bad("{slave} needs at least one address");
  for (std::size_t i = 0; i < s.slaves.size(); ++i) {
    if (s.slaves[i] < 1 || s.slaves[i] > 247) {
      bad("{slave} must be 1 to 247");
      // One message is enough for the range, and the addresses after it are not looked at.
      break;
    }
    // Compares with the earlier addresses only, so a pair is met once: for 3, 5, 3 the fault comes
    // at i = 2, j = 0.
    for (std::size_t j = 0; j < i; ++j) {
      if (s.slaves[j] == s.slaves[i])
        bad("{slave} names " + std::to_string(s.slaves[i]) + " twice");
    }
  }
  if (s.timeout_ms < 1 || s.timeout_ms > 600000) bad("{timeout-ms} must be 1 to 600000");
  if (s.retries < 0 || s.retries > 100) bad("{retries} must be 0 to 100");
  // NaN compares false with both bounds and would slip through without isfinite.
  if (!std::isfinite(s.interval) || s.interval < 0 || s.interval > 86400) {
    bad("{interval} must be 0 to 86400 seconds");
  }
  if (s.cycles < -1) bad("{cycles} must not be negative");
  if (s.keep_days < 0 || s.keep_days > 36500) bad("{keep-days} must be 0 to 36500");
  if (s.keep_records < 0) bad("{keep-records} must not be negative");
  // Two different faults: no history at all, or one that is a directory. 0 for both settings asks
  // for no pruning and needs neither.
  if ((s.keep_days > 0 || s.keep_records > 0) && s.history.empty()) {
    bad("{keep-days} and {keep-records} need {history} FILE.db");
  } else if ((s.keep_days > 0 || s.keep_records > 0) && !names_database(s.history)) {
    // The path is the user's text, so it is quoted and literal, and braces in it are not read as a
    // key.
    bad("{keep-days} and {keep-records} prune a history database (FILE.db), not the directory " +
        literal(quoted_key(s.history)));
  }
  if (!s.control_group.empty() && s.control.empty()) bad("{control-group} needs {control}");
  if (s.quiet && s.verbose) bad("{quiet} and {verbose} exclude each other");
  if (s.log_format != "text" && s.log_format != "json") bad("{log-format} must be text or json");
  for (const std::string& problem : set_point_limit_problems(s)) bad(problem);
  for (const std::string& problem : rollup_retention_problems(s)) bad(problem);
  return found;
}

std::optional<std::string> invalid_setting(const Settings& settings, bool needs_line) {
  // Runs the full check and keeps the first fault, so the order of the tests above decides which
  // one is told.
  std::vector<std::string> found = setting_problems(settings, needs_line);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<std::string> control_character_problems(const std::vector<SettingKey>& keys) {
  std::vector<std::string> found;
  for (const SettingKey& key : keys) {
    if (std::visit(HoldsControl{}, key.slot)) {
      // Names the key and never shows the value, whose control character would otherwise land in
      // the message.
      found.push_back("{" + std::string(key.name) +
                      "} must not hold a control character (a line break, a tab, NUL, ESC, ...)");
    }
  }
  return found;
}

// The same test as control_character_problems, but it stops at the first hit and words nothing.
bool holds_control_character(const std::vector<SettingKey>& keys) {
  for (const SettingKey& key : keys) {
    if (std::visit(HoldsControl{}, key.slot)) return true;
  }
  return false;
}

std::optional<std::string> unreadable_file(const std::string& path) {
  // Asked, not opened: opening a device can do something of its own.
  if (::access(path.c_str(), R_OK) != 0) return std::string(std::strerror(errno));
  return std::nullopt;
}

}  // namespace kv::app
