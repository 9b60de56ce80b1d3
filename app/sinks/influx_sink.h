#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/sinks/cycle_sink.h"
#include "app/sinks/influx_target.h"
#include "view/device_model.h"

namespace kv::app {

class HistoryFeed;

struct InfluxOptions {
  std::string site;  // the site's name, the lines' tag "site"
  // With a history database: the lines are the history's records after the cursor
  // (history_feed.h) rather than the rounds handed over, so that nothing waits in memory.
  std::shared_ptr<HistoryFeed> feed;
  std::string token;  // "Authorization: Token ..."; from the settings file only, never shown
  // Lines kept while the database is away (besides those of the POST under way); beyond, the
  // oldest are dropped (and counted).
  std::size_t max_waiting_lines = 20000;
};

// `--influx URL`: every completed cycle as a line of the line protocol (influx_line), written
// to InfluxDB over HTTP (libcurl) by a thread of its own, so that polling never waits for the
// database: the lines of a round in one POST (compressed with gzip from 16 KiB on, two units'
// lines), each at its round's time
// (CompletedCycle::round_time) in the target's precision. While the database is away
// (no connection, a timeout, an answer other than 2xx) the lines wait, up to
// `max_waiting_lines` (the oldest dropped beyond that), and the attempts follow a back-off of
// 1 s doubling to 30 s; the backlog goes out once the database answers again. Lines the
// database refuses as malformed (400, 413, 422) are not sent again. Each change is said once
// on standard error. When the sink ends, what waits gets half a second to go out.
// Fed from the history instead, the writer reads the records after its cursor, 500 at a time,
// on a thread of low priority (nice 10), posts them the same way and moves the cursor once the
// database has them; a database that is away is tried with the same back-off, and what it
// missed is in the history meanwhile, for an outage of any length within the retention and
// across a restart of kvhost.
class InfluxSink : public CycleSink {
 public:
  InfluxSink(InfluxTarget target, InfluxOptions options);
  ~InfluxSink() override;
  InfluxSink(const InfluxSink&) = delete;
  InfluxSink& operator=(const InfluxSink&) = delete;

  // Fed from the history: the cursor is read (or made) before the first round is stored.
  void start() override;
  bool cycle_completed(const CompletedCycle& cycle) override;
  void round_ended() override;
  // What waits gets until `deadline` (half a second at most) to go out.
  void finish_by(std::chrono::steady_clock::time_point deadline) override;
  // Waits until every round handed over has been written, refused or dropped, but not past
  // `deadline`; whether none is left.
  bool wait_until_settled(std::chrono::steady_clock::time_point deadline);

  // A completed cycle as it waits to be written: the line is made on the writer's thread.
  struct Cycle {
    std::string unit;
    std::chrono::system_clock::time_point time;  // the round's
    DeviceModel::Record record;
  };
  class Writer;

 private:
  const bool fed_from_history;
  std::unique_ptr<Writer> writer;
  std::vector<Cycle> current_round;  // the poller's thread only
};

}  // namespace kv::app
