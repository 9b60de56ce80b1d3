/*
 * Answers questions about a history database opened read-only, putting together records that are
 * still rows and records packed in blocks. open() comes first: it sets the layout version by which
 * the other methods choose their SQL and whether they look for blocks at all. each() and
 * each_bucket() pull from stream classes, while after() does its own merge by place. units_in()
 * and span() try the row index and the blocks' stored times first, and decode a block only when
 * its times reach over an edge of the range. Damaged blocks met on the way are gathered in one
 * list for the whole reader.
 */
#include "app/store/history_reader.h"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <queue>

#include "app/store/block_rows.h"
#include "app/store/bucket_stream.h"
#include "app/store/history_schema.h"
#include "app/store/no_time.h"
#include "app/store/record_block.h"
#include "app/store/record_stream.h"

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;

}  // namespace

// A file that opens but fails the schema check is closed again, so an error never leaves a
// connection open behind it.
std::optional<std::string> HistoryReader::open(const std::string& path) {
  file = path;
  std::optional<std::string> error = database.open(path, sqlite::OpenMode::read_only);
  if (!error) error = check_history_schema(database, false, version);
  if (!error) return std::nullopt;
  database.close();
  // Without its journal files (a poller of an earlier kvhost removed them when it stopped) a
  // database can be read only by whoever may create them beside it.
  const bool cannot_open = error->find("unable to open") != std::string::npos ||
                           error->find("readonly") != std::string::npos;
  // The hint is given only when it fits: the -shm file is absent while the database itself is
  // readable. With the file unreadable or -shm present the cause lies elsewhere, and the plain
  // error stands.
  if (cannot_open && access((path + "-shm").c_str(), F_OK) != 0 &&
      access(path.c_str(), R_OK) == 0) {
    *error +=
        " (its -wal and -shm files are missing, and this user may not create them: read "
        "it as its owner, or once kvhost poll has kept it)";
  }
  return "history database " + path + ": " + *error;
}

std::optional<std::string> HistoryReader::each(const HistoryRange& range,
                                               const std::function<bool(const HistoryRow&)>& row) {
  RecordStream records(database, version, range, damaged);
  HistoryRow current;
  // next() ends the loop both at the end of the data and on a failure, so the stream's error is
  // asked for afterwards. A callback that answers false ends the reading without an error.
  while (records.next(current)) {
    if (!row(current)) return std::nullopt;
  }
  if (records.error()) return "history database " + file + ": " + *records.error();
  return std::nullopt;
}

std::optional<std::string> HistoryReader::each_bucket(
    const HistoryRange& range, Resolution resolution, const std::vector<std::size_t>& fields,
    const std::function<bool(const UnitBucket&)>& bucket) {
  BucketStream buckets(database, version, range, resolution, fields, damaged);
  BucketRow current;
  while (buckets.next(current)) {
    // The row's contents are moved out to spare a copy, so `current` must not be read again until
    // next() has filled it.
    if (!bucket(UnitBucket{std::move(current.unit), std::move(current.bucket)})) {
      return std::nullopt;
    }
  }
  if (buckets.error()) return "history database " + file + ": " + *buckets.error();
  return std::nullopt;
}

// Merges two sources by place: the rows, already in order, and the records of decoded blocks,
// ordered by a heap. Blocks of different units can interleave, one holding rows 1, 3, 5 and
// another 2, 4, 6, so several may be open at once. A block is decoded only when its first row is
// due. Records handed to `row` before an error are not taken back.
std::optional<std::string> HistoryReader::after(std::int64_t after, std::size_t count,
                                                const std::function<void(const HistoryRow&)>& row) {
  std::optional<std::string> error;
  // Per record waiting: its place, and where it is (a block read, or none: the row read).
  struct Waiting {
    // An entry refers to its block by index and not by pointer, because `blocks` grows during the
    // merge and may move its elements.
    std::int64_t row;
    std::size_t block;
    std::size_t record;
    bool operator>(const Waiting& other) const { return row > other.row; }
  };
  std::vector<std::pair<std::string, std::vector<BlockRecord>>> blocks;
  // std::greater turns the queue round, so that the smallest place is on top.
  std::priority_queue<Waiting, std::vector<Waiting>, std::greater<Waiting>> waiting;
  const auto load = [&](std::int64_t first_row) {
    StoredBlock block;
    if (!read_block_or_skip(database, first_row, block, damaged, error)) return;
    for (std::size_t i = 0; i < block.records.size(); ++i) {
      // Drops the records already sent and those below `kept_from`, which are still in the block's
      // data but no longer count.
      if (block.records[i].row > after && block.records[i].row >= block.kept_from) {
        // blocks.size() is the index this block gets below, so the entries have to be pushed
        // before the block is appended.
        waiting.push({block.records[i].row, blocks.size(), i});
      }
    }
    blocks.emplace_back(block.unit, std::move(block.records));
  };
  if (version >= 3) {
    // The blocks that hold the place itself (one a unit at most), then those after it in order.
    sqlite::Statement holding(database,
                              "SELECT first_row FROM record_blocks WHERE last_row > ?1 AND "
                              "first_row <= ?1 ORDER BY first_row");
    // With `after` at 300, a block of rows 257 to 512 is found here and gives 301 to 512. The
    // query for later blocks would miss it, as it starts before the place.
    holding.bind(1, after);
    while (holding.step() == Step::row) load(holding.integer(0));
  }
  std::unique_ptr<sqlite::Statement> later;
  if (version >= 3) {
    later = std::make_unique<sqlite::Statement>(
        database, "SELECT first_row FROM record_blocks WHERE first_row > ?1 ORDER BY first_row");
    later->bind(1, after);
  }
  sqlite::Statement rows(database,
                         "SELECT unit, slave, time, record, rowid FROM records WHERE rowid > ?1 "
                         "ORDER BY rowid");
  rows.bind(1, after);
  // kNever stands for "nothing left" in this merge. It has to lie above every real place, since
  // the smallest candidate is taken with std::min.
  std::int64_t next_block = kNever;
  const auto step_block = [&] {
    next_block = later && later->step() == Step::row ? later->integer(0) : kNever;
  };
  step_block();
  HistoryRow current;
  bool row_ready = false;
  const auto step_row = [&] {
    row_ready = rows.step() == Step::row;
    if (!row_ready) return;
    rows.text_into(0, current.unit);
    current.slave = static_cast<int>(rows.integer(1));
    current.time = rows.integer(2);
    rows.blob_into(3, current.record);
    current.row = rows.integer(4);
  };
  step_row();
  HistoryRow from_block;
  for (std::size_t sent = 0; sent < count && !error;) {
    // The lowest place known so far, from the heap or the current row. It is final only once no
    // unread block starts at or before it.
    const std::int64_t coming =
        std::min(waiting.empty() ? kNever : waiting.top().row, row_ready ? current.row : kNever);
    // With row 600 at hand and the next block starting at 257, sending the row now would break the
    // order; the block is loaded first and the comparison made again. This also runs when nothing
    // else is left, so it must stand before the check that ends the loop.
    if (next_block != kNever && next_block <= coming) {
      load(next_block);
      step_block();
      continue;
    }
    if (coming == kNever) break;
    if (row_ready && current.row == coming) {
      row(current);
      step_row();
    } else {
      const Waiting top = waiting.top();
      waiting.pop();
      // Its heap entry is already popped, so the bytes can be moved out below: no one reads this
      // record again.
      BlockRecord& record = blocks[top.block].second[top.record];
      from_block.unit = blocks[top.block].first;
      from_block.slave = record.slave;
      from_block.time = record.time;
      from_block.row = record.row;
      from_block.record = std::move(record.bytes);
      row(from_block);
    }
    ++sent;
  }
  // A statement that could not be prepared gives no rows and looks like an empty table to the
  // loop, so the two are told apart here.
  if (!rows.prepared() || (later && !later->prepared())) error = database.error_text();
  if (error) return "history database " + file + ": " + *error;
  return std::nullopt;
}

// Units are appended to what `units` already holds, and those read before a failure stay in it.
std::optional<std::string> HistoryReader::summary(std::vector<UnitSummary>& units) {
  sqlite::Statement statement(database, version >= 2
                                            ? "SELECT unit, first_time, last_time, records FROM "
                                              "units ORDER BY unit"
                                            : "SELECT unit, min(time), max(time), count(*) FROM "
                                              "records GROUP BY unit ORDER BY unit");
  for (;;) {
    switch (statement.step()) {
      case Step::row:
        units.push_back(UnitSummary{statement.text(0), statement.integer(1), statement.integer(2),
                                    statement.integer(3)});
        break;
      case Step::done:
        return std::nullopt;
      case Step::failed:
        return "history database " + file + ": " + statement.error_text();
    }
  }
}

// Finds the blocks whose time span overlaps the half-open range. For a range from 100 up to 200, a
// block with times 150 to 199 is `inside`; one with 150 to 200 is reported too, but not as inside,
// because 200 is excluded. Layouts before 3 have no blocks, so nothing is reported.
std::optional<std::string> HistoryReader::block_times(
    const HistoryRange& range,
    const std::function<void(std::int64_t, std::int64_t, std::int64_t, bool)>& block) {
  if (version < 3) return std::nullopt;
  sqlite::Statement blocks(database,
                           "SELECT first_row, first_time, last_time FROM record_blocks WHERE "
                           "unit = ?1 AND first_time < ?3 AND last_time >= ?2");
  blocks.bind(1, range.unit).bind(2, range.from).bind(3, range.to);
  for (;;) {
    switch (blocks.step()) {
      case Step::row: {
        const std::int64_t first = blocks.integer(1);
        const std::int64_t last = blocks.integer(2);
        block(blocks.integer(0), first, last, first >= range.from && last < range.to);
        break;
      }
      case Step::done:
        return std::nullopt;
      case Step::failed:
        return "history database " + file + ": " + blocks.error_text();
    }
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> HistoryReader::times_in_block(
    std::int64_t first_row, const HistoryRange& range, std::optional<std::string>& error) {
  StoredBlock block;
  read_block_or_skip(database, first_row, block, damaged, error);
  std::optional<std::pair<std::int64_t, std::int64_t>> times;
  for (const BlockRecord& record : block.records) {
    // The block's own figures cannot answer for part of a range, so each record is tested. Those
    // below `kept_from` are passed over even if their time fits.
    if (record.row < block.kept_from || record.time < range.from || record.time >= range.to) {
      continue;
    }
    // Starts with one time at both ends; the records after it widen the pair. All are looked at,
    // since they follow the order of storing and not of time.
    if (!times) times = std::pair{record.time, record.time};
    times->first = std::min(times->first, record.time);
    times->second = std::max(times->second, record.time);
  }
  return times;
}

// Goes from cheap to costly for each unit: an indexed row, then a block wholly in the range, then
// decoding. The first hit settles the unit.
std::optional<std::string> HistoryReader::units_in(const HistoryRange& range,
                                                   std::vector<std::string>& units) {
  // Candidates from the units' figures (or, in the first layout, the rows themselves), each
  // then checked for a record in the range through the (unit, time) indexes.
  sqlite::Statement candidates(
      database, version >= 2 ? "SELECT unit FROM units WHERE first_time < ?2 AND last_time >= ?1 "
                               "ORDER BY unit"
                             : "SELECT DISTINCT unit FROM records WHERE time >= ?1 AND time < ?2 "
                               "ORDER BY unit");
  // Both queries number their parameters alike, ?1 for the start and ?2 for the end, so one bind
  // serves either. A candidate may still have a gap: records at 10 and 500 pass for a range of 100
  // to 200 with none in it.
  candidates.bind(1, range.from).bind(2, range.to);
  sqlite::Statement any(database,
                        "SELECT 1 FROM records WHERE unit = ?1 AND time >= ?2 AND time < ?3 "
                        "LIMIT 1");
  for (;;) {
    switch (candidates.step()) {
      case Step::row: {
        const std::string unit = candidates.text(0);
        // One prepared statement serves all candidates, so it must be reset before it is bound to
        // the next unit.
        any.reset();
        any.bind(1, unit).bind(2, range.from).bind(3, range.to);
        const Step found = any.step();
        if (found == Step::failed) return "history database " + file + ": " + any.error_text();
        bool has = found == Step::row;
        if (!has) {
          // The caller's range may name no unit or another one, while block_times() looks up
          // exactly the unit it is given.
          HistoryRange of_unit = range;
          of_unit.unit = unit;
          std::vector<std::int64_t> partial;
          if (std::optional<std::string> error = block_times(
                  of_unit, [&](std::int64_t first_row, std::int64_t, std::int64_t, bool inside) {
                    if (inside) has = true;
                    if (!inside) partial.push_back(first_row);
                  })) {
            return error;
          }
          std::optional<std::string> error;
          // Blocks are decoded one by one, and only until one has a record in the range; with
          // `has` already set none is read.
          for (std::size_t i = 0; !has && !error && i < partial.size(); ++i) {
            has = times_in_block(partial[i], of_unit, error).has_value();
          }
          if (error) return "history database " + file + ": " + *error;
        }
        if (has) units.push_back(unit);
        break;
      }
      case Step::done:
        return std::nullopt;
      case Step::failed:
        return "history database " + file + ": " + candidates.error_text();
    }
  }
}

// Takes the earliest and latest time over rows and blocks alike. `span` is cleared first and may
// be partly widened when an error is returned.
std::optional<std::string> HistoryReader::span(
    const HistoryRange& range, std::optional<std::pair<std::int64_t, std::int64_t>>& span) {
  span.reset();
  const auto widen = [&](std::int64_t first, std::int64_t last) {
    if (!span) span = std::pair{first, last};
    span->first = std::min(span->first, first);
    span->second = std::max(span->second, last);
  };
  // One query per end, each stopping at its first hit, so the rows between the two ends need not
  // be read.
  const char* sql[2] = {
      "SELECT time FROM records WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time "
      "LIMIT 1",
      "SELECT time FROM records WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time DESC "
      "LIMIT 1"};
  for (int end = 0; end < 2; ++end) {
    sqlite::Statement statement(database, sql[end]);
    statement.bind(1, range.unit).bind(2, range.from).bind(3, range.to);
    switch (statement.step()) {
      case Step::row:
        widen(statement.integer(0), statement.integer(0));
        break;
      case Step::done:
        break;
      case Step::failed:
        return "history database " + file + ": " + statement.error_text();
    }
  }
  std::vector<std::int64_t> partial;
  if (std::optional<std::string> error = block_times(
          range, [&](std::int64_t first_row, std::int64_t first, std::int64_t last, bool inside) {
            // A block wholly in the range adds its stored times without being decoded. The others
            // are noted and read below, as their outer times may lie beyond the range.
            if (inside) widen(first, last);
            if (!inside) partial.push_back(first_row);
          })) {
    return error;
  }
  std::optional<std::string> error;
  for (const std::int64_t first_row : partial) {
    if (const auto times = times_in_block(first_row, range, error)) {
      widen(times->first, times->second);
    }
    if (error) return "history database " + file + ": " + *error;
  }
  return std::nullopt;
}

}  // namespace kv::app
