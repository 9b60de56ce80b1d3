#pragma once

#include <chrono>
#include <string>

#include "app/base/log.h"
#include "app/base/program_output.h"
#include "app/base/round_time.h"
#include "app/sinks/cycle_sink.h"
#include "view/device_model.h"

namespace kv::app {

// One line of InfluxDB line protocol for a record: measurement "kvhost", tag "unit", every
// numeric point as a float field by its key, every alarm point as a boolean field
// (its "AlertArray" flag), and the time since the epoch in units of `precision`.
std::string influx_line(const std::string& unit, const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time,
                        TimePrecision precision = TimePrecision::nanoseconds);
// The same line appended to `line`, without a line break.
void append_influx_line(std::string& line, const std::string& unit,
                        const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision);
// The same line written at `out`, which has room for longest_influx_line(unit) bytes; returns
// its end. The fields' names and the text around them are made once, from the point list.
char* write_influx_line(char* out, const std::string& unit, const DeviceModel::Record& record,
                        std::chrono::system_clock::time_point time, TimePrecision precision);
// The longest line of `unit`, whatever its record and time.
std::size_t longest_influx_line(const std::string& unit);

// `--format influx`: one line per completed cycle on standard output, at its round's time in
// nanoseconds.
class InfluxPrinter : public CycleSink {
 public:
  explicit InfluxPrinter(ProgramOutput& output, Log log = {}) : out(output), said(std::move(log)) {}
  bool cycle_completed(const CompletedCycle& cycle) override;

 private:
  ProgramOutput& out;
  Log said;
};

}  // namespace kv::app
