#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sinks/forward_progress.h"
#include "app/sinks/influx_sink.h"
#include "app/store/forward_source.h"

namespace kv::app {

// The history as what an output sends (InfluxDB's lines with --history FILE.db): every record
// stored after the output's cursor, the place its peer has acknowledged, which is kept in the
// history database; a new cursor starts at the newest record when the output first runs. Each
// record goes at its round's time (the history keeps it, host_services.h) and keyed by its
// site and unit, so that a record sent again after a crash is the same point. Its progress
// goes to its row of the board (lines and seconds behind) and to the log: once when the peer
// is behind by more than a round, every half minute while it catches up, and once caught up.
// Used from the writer's thread only, but for open().
class HistoryFeed {
 public:
  // `output` names the output and its peer ("influx http://db:8086/write?db=site").
  HistoryFeed(std::string history, std::string output, std::string where,
              std::shared_ptr<ForwardBoard::Row> progress);
  ~HistoryFeed();

  // Opens the history and reads the cursor (making one at the newest record); the error.
  std::optional<std::string> open();
  bool is_open() const { return source != nullptr; }

  // Up to `count` records after the cursor, as cycles to write; none when caught up. The
  // error (the history cannot be read) or nothing.
  std::optional<std::string> next(std::size_t count, std::vector<InfluxSink::Cycle>& cycles);
  // The peer took the records of the last next() (or refused them for good): the cursor moves
  // past them. The error (the cursor could not be kept) or nothing.
  std::optional<std::string> taken();
  // What is stored after the cursor, for the stop's line.
  std::int64_t lines_behind() const { return figures.lines_behind; }
  // Keeps the cursor in the history, if it moved since it was last kept and the poller's round
  // lets it; a crash loses at most what was written since, which goes again as the same
  // points. The error or nothing.
  std::optional<std::string> keep();

 private:
  void measure();

  const std::string path;
  const std::string name;
  const std::string where;
  const std::shared_ptr<ForwardBoard::Row> row;
  std::unique_ptr<ForwardSource> source;
  ForwardPlace acknowledged;  // the cursor
  ForwardPlace kept;          // the cursor as the history keeps it
  ForwardPlace newest;
  ForwardPlace pending;  // the last record of the last next()
  std::size_t pending_lines = 0;
  std::optional<std::int64_t> oldest_unwritten;  // the time of the first record of the last next()
  std::vector<ForwardRecord> read;
  ForwardFigures figures;
  // Catching up: since when, from how many lines behind.
  std::optional<std::chrono::steady_clock::time_point> catching_up;
  std::chrono::steady_clock::time_point last_said;
  std::uint64_t written_at_start = 0;
};

}  // namespace kv::app
