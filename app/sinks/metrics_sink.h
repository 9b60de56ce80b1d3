#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/unit_command.h"
#include "app/line/line_statistics.h"
#include "app/sinks/cycle_sink.h"
#include "app/sinks/forward_progress.h"

namespace kv::app {

// What `--metrics-listen` serves on /metrics, in the Prometheus text format, every series with
// the label `site` first (the site's name), so that a central Prometheus tells sites apart:
//   kvhost_<key>_<unit>{unit}                   every numeric point that is no setting, and the
//                                               set points, in the base unit of its unit of
//                                               measure (kvhost_indoor_temperature_celsius,
//                                               kvhost_indoor_humidity_ratio 0 to 1, pressures
//                                               in pascals)
//   kvhost_<key>_min_<unit>, ..._max_<unit>     after each set point: the lowest and highest
//                                               value a command may set (the site's limits)
//   kvhost_<key>{unit}                          every text point that is no setting nor alarm, by
//                                               its code (point_code.h), the codes' words in HELP
//   kvhost_setting{key, unit}                   every other setting, in its unit or by its code
//   kvhost_alarm{unit, alarm}                   0 or 1 per alarm point
//   kvhost_unit_up{unit}                        1 while the unit answers
//   kvhost_last_cycle_timestamp_seconds{unit}   when its last cycle completed (none before)
//   kvhost_exchanges_total, kvhost_exchange_failures_total{reason}
//   kvhost_cycles_total{unit, outcome}, kvhost_cycle_seconds{unit} (histogram, 1 ms to 60 s)
//   kvhost_build_info{version}                  1
//   kvhost_history_last_stored_timestamp_seconds{unit},
//   kvhost_history_records_not_stored_total{unit} kvhost_output_behind_lines{output},
//   kvhost_output_behind_seconds{output}, kvhost_output_lines_written_total{output}   each output
//   fed from the history (forwarding)
// A unit that goes offline keeps only kvhost_unit_up 0 and its counters: its last values are
// not served as current. The sink only stores figures; text() writes them when asked.
class MetricsSink : public CycleSink {
 public:
  // `set_points`: what a command may set, served as the set points' limits; `site`: the site's
  // name.
  // `forwarding`: the outputs fed from the history, as they register.
  explicit MetricsSink(SetPointLimits set_points = {}, std::string site = {},
                       std::shared_ptr<const ForwardBoard> forwarding = nullptr)
      : limits(set_points), site_name(std::move(site)), board(std::move(forwarding)) {}

  bool cycle_completed(const CompletedCycle& cycle) override;
  void cycle_ended(const CycleEnd& end) override;
  void unit_availability(const std::string& unit, bool online) override;

  // The metrics of what was last stored, in one string: the figures are copied under the
  // lock and written after it, so that a scrape holds the poller up only for the copy.
  std::string text() const;
  // The same text compressed in the gzip format (for a scraper that accepts it): written in
  // pieces of a few KiB, each compressed at once, so that the text is never held whole.
  std::string gzipped_text() const;

  // The figures of one unit, and of the line, as they stand.
  static constexpr std::size_t kBucketCount = 15;
  struct UnitFigures {
    bool has_values = false;            // the values of its last completed cycle are current
    std::vector<double> points;         // by point (view::kPoints): a number, or a text's code
    std::vector<unsigned char> alarms;  // by point; alarm points only
    double up = 0;
    double last_cycle = 0;                                    // seconds since the epoch
    std::array<std::uint64_t, 3> cycles{};                    // by CycleResult
    std::array<std::uint64_t, kBucketCount + 1> durations{};  // by bucket, then above the last
    double seconds = 0;                                       // the durations' sum
    bool history = false;                                     // its records go into a history
    double last_stored = 0;        // when its last record was stored; 0: none yet
    std::uint64_t not_stored = 0;  // completed cycles whose record was not stored
  };
  struct Figures {
    std::map<std::string, UnitFigures> units;
    LineStatistics line;
    std::vector<std::pair<std::string, ForwardFigures>> forwarding;
  };

 private:
  UnitFigures& unit_figures(const std::string& unit);
  Figures copy_of_figures() const;

  const SetPointLimits limits;
  const std::string site_name;
  const std::shared_ptr<const ForwardBoard> board;
  mutable std::mutex mutex;
  Figures figures;
  mutable std::atomic<std::size_t> last_size{0};  // of the last text, to size the next at once
};

}  // namespace kv::app
