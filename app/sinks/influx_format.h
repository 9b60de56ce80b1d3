#pragma once

#include <chrono>
#include <string>

#include "app/base/log.h"
#include "app/base/program_output.h"
#include "app/base/round_time.h"
#include "app/sinks/cycle_sink.h"
#include "view/device_model.h"

namespace kv::app {

// One line of InfluxDB line protocol for a record: measurement "kvhost", tags "site" and
// "unit", every numeric point as a float field by its key, every other text point as an
// integer field by its key, its code (point_code.h), every alarm point as a boolean field
// (its "AlertArray" flag) by its key and as 0 or 1 in the integer field KEY_raised, and the
// time since the epoch in units of `precision`. Each field keeps its type from release to
// release: a database refuses a field whose type changes.
std::string influx_line(const std::string& site, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time,
                        TimePrecision precision = TimePrecision::nanoseconds);
// The same line appended to `line`, without a line break.
void append_influx_line(std::string& line, const std::string& site, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision);
// The same line written at `out`, which has room for longest_influx_line(site, unit) bytes;
// returns its end. The fields' names and the text around them are made once, from the point
// list.
char* write_influx_line(char* out, const std::string& site, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision);
// The longest line of `unit` of `site`, whatever its record and time.
std::size_t longest_influx_line(const std::string& site, const std::string& unit);

// `--format influx`: one line per completed cycle on standard output, at its round's time in
// nanoseconds.
class InfluxPrinter : public CycleSink {
 public:
  InfluxPrinter(ProgramOutput& output, std::string site, Log log = {})
      : out(output), site_name(std::move(site)), said(std::move(log)) {}
  bool cycle_completed(const CompletedCycle& cycle) override;

 private:
  ProgramOutput& out;
  const std::string site_name;
  Log said;
};

}  // namespace kv::app
