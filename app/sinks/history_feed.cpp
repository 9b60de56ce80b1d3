/*
 * Reads the history in batches and moves a cursor only once the peer has taken a batch. After
 * open(), the caller alternates next(), which reads past the cursor and notes the batch's end in
 * `pending`, with taken(), which makes that end the new cursor and tries to store it. A next()
 * that follows no taken() reads from the same place again, so a batch that was not written is not
 * skipped. measure() brings the figures up to date after the cursor or the newest record is read
 * or moved.
 */
#include "app/sinks/history_feed.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/base/log.h"

namespace kv::app {
namespace {

using Clock = std::chrono::steady_clock;

// While the peer catches up, the log says how far it is this often.
constexpr auto kSayEvery = std::chrono::seconds(30);

std::string lines_text(std::int64_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

std::string behind_text(const ForwardFigures& figures) {
  return lines_text(figures.lines_behind) + " (" +
         std::to_string(static_cast<long long>(figures.seconds_behind)) + " s of records)";
}

std::string rate_text(std::uint64_t lines, Clock::duration took) {
  // The floor of 1 ms keeps a span of zero from being a divisor: 500 lines in no time read as
  // 500000 lines a second.
  const double seconds = std::max(std::chrono::duration<double>(took).count(), 0.001);
  return std::to_string(static_cast<long long>(static_cast<double>(lines) / seconds)) +
         " lines a second";
}

}  // namespace

HistoryFeed::HistoryFeed(std::string history, std::string output, std::string peer,
                         std::shared_ptr<ForwardBoard::Row> progress)
    : path(std::move(history)),
      name(std::move(output)),
      where(std::move(peer)),
      row(std::move(progress)) {}

HistoryFeed::~HistoryFeed() = default;

std::optional<std::string> HistoryFeed::open() {
  // The poller's store makes the database; until it is there, there is nothing to send.
  if (::access(path.c_str(), F_OK) != 0) {
    return "history database " + path + ": " + std::strerror(errno);
  }
  std::string error;
  std::unique_ptr<ForwardSource> opened = open_forward_source(path, error);
  if (!opened) return error;
  std::optional<ForwardPlace> cursor;
  if (std::optional<std::string> failed = opened->cursor(name, cursor)) return failed;
  if (std::optional<std::string> failed = opened->newest(newest)) return failed;
  const bool made = !cursor;
  // A peer new to this history gets the records stored from now on.
  acknowledged = cursor.value_or(newest);
  // A new cursor is marked as kept at place -1, so that keep() sees a difference and stores it.
  // With `kept` equal to `acknowledged`, keep() would return at once and the cursor would exist
  // only in memory.
  kept = made ? ForwardPlace{-1, 0} : acknowledged;
  // Set only after the reads above have succeeded: is_open() must not turn true on one that
  // failed.
  source = std::move(opened);
  measure();
  return keep();
}

std::optional<std::string> HistoryFeed::next(std::size_t count,
                                             std::vector<InfluxSink::Cycle>& cycles) {
  cycles.clear();
  if (std::optional<std::string> failed = source->newest(newest)) return failed;
  if (std::optional<std::string> failed = source->after(acknowledged.place, count, read)) {
    return failed;
  }
  pending = acknowledged;
  pending_lines = read.size();
  if (!read.empty()) oldest_unwritten = read.front().time;
  for (const ForwardRecord& record : read) {
    // Moves on before the check, so damaged rows are passed too. A batch of nothing else leaves
    // `cycles` empty, yet taken() still has to be called to get past it.
    pending = {record.place, record.time};
    const std::optional<DeviceModel::Record> bytes = record_of(record.bytes);
    if (!bytes) continue;  // a damaged row: nothing to write of it
    cycles.push_back({record.unit,
                      std::chrono::system_clock::time_point(std::chrono::seconds(record.time)),
                      *bytes});
  }
  measure();
  if (read.size() == count && !catching_up) {
    catching_up = Clock::now();
    last_said = *catching_up;
    written_at_start = figures.lines_written;
    Log().info("InfluxDB at " + where + ": " + behind_text(figures) +
               " behind the history; catching up");
  }
  return std::nullopt;
}

std::optional<std::string> HistoryFeed::keep() {
  if (kept.place == acknowledged.place) return std::nullopt;
  bool done = false;
  std::optional<std::string> failed = source->keep_cursor(name, acknowledged, done);
  // When `done` comes back false without an error, `kept` stays behind and the next keep() tries
  // again.
  if (done) kept = acknowledged;
  return failed;
}

std::optional<std::string> HistoryFeed::taken() {
  // Equal places mean that the last batch was empty or is already counted, so a second call adds
  // nothing to lines_written.
  if (pending.place == acknowledged.place) return std::nullopt;
  figures.lines_written += pending_lines;
  acknowledged = pending;
  measure();
  std::optional<std::string> failed = keep();
  if (!catching_up) return failed;
  const Clock::time_point now = Clock::now();
  const std::uint64_t lines = figures.lines_written - written_at_start;
  if (figures.lines_behind == 0) {
    Log().info("InfluxDB at " + where + " caught up with the history: " +
               lines_text(static_cast<std::int64_t>(lines)) + " in " +
               std::to_string(static_cast<long long>(
                   std::chrono::duration<double>(now - *catching_up).count())) +
               " s (" + rate_text(lines, now - *catching_up) + ")");
    catching_up.reset();
  } else if (now - last_said >= kSayEvery) {
    last_said = now;
    Log().info("InfluxDB at " + where + ": catching up, " + behind_text(figures) + " behind, " +
               rate_text(lines, now - *catching_up));
  }
  return failed;
}

void HistoryFeed::measure() {
  // Places are counted as lines: newest at 120 and the cursor at 100 give 20. `newest` is read
  // before the batch, so should the batch reach past it, the difference is held at 0.
  figures.lines_behind = std::max<std::int64_t>(newest.place - acknowledged.place, 0);
  // From the last record written; before the first, from the first record not written.
  const std::int64_t since =
      acknowledged.place > 0 ? acknowledged.time : oldest_unwritten.value_or(newest.time);
  figures.seconds_behind = figures.lines_behind > 0
                               ? static_cast<double>(std::max<std::int64_t>(newest.time - since, 0))
                               : 0;
  if (row) row->set(figures);
}

}  // namespace kv::app
