/*
 * Merges stored roll-ups, folded blocks and plain rows into one sequence of buckets ordered by
 * start and unit. The constructor lists the roll-ups and blocks as sources, sorted by the earliest
 * bucket each is taken to give, and reads one row ahead. next() then adds rows and loads sources
 * into the map of pending buckets, where parts with the same start and unit meet, and hands out
 * the first one when both the next source and the next row start later. Damaged sources are noted
 * in the caller's list and passed over, while a failed statement ends the stream.
 */
#include "app/store/bucket_stream.h"

#include <algorithm>
#include <limits>

#include "app/store/no_time.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;

// The first multiple of `seconds` at or after `time`, without overflowing.
std::int64_t ceil_to(std::int64_t time, std::int64_t seconds) {
  // Times too near kNever become kNever instead of being rounded past it.
  if (time > kNever - seconds) return kNever;
  // The second % is needed because the first keeps the sign of the time: for 60 seconds, 61 has
  // rest 1 and gives 120, while -61 has rest 59 and gives -60.
  const std::int64_t rest = ((time % seconds) + seconds) % seconds;
  return rest == 0 ? time : time - rest + seconds;
}

}  // namespace

namespace {

// The records of the buckets that start in [from, to) are those from the first start on to the
// end of the last bucket: this is the first start.
std::int64_t first_start(const HistoryRange& range, Resolution resolution) {
  // The lowest value stands as it is, since taking a rest off it would overflow.
  return range.from == std::numeric_limits<std::int64_t>::min()
             ? range.from
             : ceil_to(range.from, seconds_of(resolution));
}

}  // namespace

// The record limits are rounded up to whole buckets: per minute, a range from 30 to 130 has the
// buckets starting at 60 and 120, so records from 60 up to 180 are read. `rows` is built from both
// limits, so they must stay declared before it in the class. The list of skipped parts is held by
// reference and must outlive the stream.
BucketStream::BucketStream(sqlite::Database& database, int layout_version,
                           const HistoryRange& wanted, Resolution chosen_resolution,
                           std::vector<std::size_t> fields, std::vector<std::string>& damaged)
    : db(database),
      layout(layout_version),
      range(wanted),
      resolution(chosen_resolution),
      chosen(std::move(fields)),
      skipped(damaged),
      records_from(first_start(wanted, chosen_resolution)),
      records_to(ceil_to(wanted.to, seconds_of(chosen_resolution))),
      rows(database, wanted.unit, records_from, records_to) {
  // Below layout 3 no source is listed, and the buckets come from the rows alone.
  if (layout >= 3) list_sources();
  read_row();
}

const std::optional<std::string>& BucketStream::error() const {
  return failure ? failure : rows.error();
}

void BucketStream::list_sources() {
  // The roll-ups with buckets in the range, and the places in the order of storing they cover.
  sqlite::Statement rollups(
      db, range.unit.empty()
              ? "SELECT rowid, unit, first_row, last_row, first_time FROM rollups WHERE "
                "seconds = ?4 AND first_time < ?3 AND last_time >= ?2"
              : "SELECT rowid, unit, first_row, last_row, first_time FROM rollups WHERE unit = "
                "?1 AND seconds = ?4 AND first_time < ?3 AND last_time >= ?2");
  if (!range.unit.empty()) rollups.bind(1, range.unit);
  rollups.bind(2, range.from).bind(3, range.to).bind(4, seconds_of(resolution));
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> covered;
  for (;;) {
    const Step step = rollups.step();
    if (step == Step::failed) failure = rollups.error_text();
    if (step != Step::row) break;
    sources.push_back({rollups.integer(4), true, rollups.integer(0)});
    covered[rollups.text(1)].emplace_back(rollups.integer(2), rollups.integer(3));
  }
  // The blocks with records in the range that no roll-up covers.
  sqlite::Statement blocks(
      db, range.unit.empty()
              ? "SELECT first_row, unit, first_time FROM record_blocks WHERE first_time < ?3 AND "
                "last_time >= ?2"
              : "SELECT first_row, unit, first_time FROM record_blocks WHERE unit = ?1 AND "
                "first_time < ?3 AND last_time >= ?2");
  if (!range.unit.empty()) blocks.bind(1, range.unit);
  blocks.bind(2, records_from).bind(3, records_to);
  for (;;) {
    const Step step = blocks.step();
    if (step == Step::failed) failure = blocks.error_text();
    if (step != Step::row) break;
    const std::int64_t first_row = blocks.integer(0);
    const auto spans = covered.find(blocks.text(1));
    // A block whose first row lies in a roll-up's span, both ends included, is left out, or its
    // records would count twice. With a roll-up of rows 1 to 500, the block starting at 201 is
    // left out and the one at 501 is listed.
    const bool rolled_up =
        spans != covered.end() &&
        std::any_of(spans->second.begin(), spans->second.end(), [&](const auto& span) {
          return first_row >= span.first && first_row <= span.second;
        });
    if (!rolled_up) {
      // The time is rounded down to its bucket to compare with bucket starts: per minute, a block
      // from 130 is listed under 120.
      sources.push_back({bucket_start(blocks.integer(2), resolution), false, first_row});
    }
  }
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    return a.first_start != b.first_start ? a.first_start < b.first_start : a.id < b.id;
  });
}

void BucketStream::add_record(const std::string& unit, const BlockRecord& record) {
  // A record of another size can't be read as the device model's, so it is left out without a
  // note.
  if (record.bytes.size() != DeviceModel::record_size) return;
  const std::int64_t start = bucket_start(record.time, resolution);
  // Needed for blocks, which are loaded whole and can reach beyond either end of the range.
  if (!in_range(start)) return;
  Bucket& bucket = pending[{start, unit}];
  bucket.start = start;
  bucket.add(record, chosen);
}

void BucketStream::load_rollup(std::int64_t rowid) {
  sqlite::Statement read(db,
                         "SELECT unit, first_row, last_row, buckets FROM rollups WHERE rowid = ?1");
  read.bind(1, rowid);
  const Step step = read.step();
  if (step == Step::failed) failure = read.error_text();
  if (step != Step::row) return;
  const std::string unit = read.text(0);
  std::vector<unsigned char> data;
  read.blob_into(3, data);
  std::vector<Bucket> buckets;
  if (std::optional<std::string> damaged =
          decode_buckets(data.data(), data.size(), resolution, buckets)) {
    skipped.push_back("the roll-ups of unit " + unit + ", rows " + std::to_string(read.integer(1)) +
                      " to " + std::to_string(read.integer(2)) + ", skipped: " + *damaged);
    return;
  }
  for (const Bucket& bucket : buckets) {
    if (!in_range(bucket.start)) continue;
    // The stored bucket is cut to the chosen fields first, so that it lines up with those
    // add_record() builds.
    pending[{bucket.start, unit}].merge(bucket.chosen_fields(chosen));
  }
}

void BucketStream::load_block(std::int64_t first_row) {
  StoredBlock block;
  if (!read_block_or_skip(db, first_row, block, skipped, failure)) return;
  // Every record the block holds, also those retention took since: a roll-up is of every record
  // folded, as those stored are.
  for (const BlockRecord& record : block.records) add_record(block.unit, record);
}

bool BucketStream::next(BucketRow& row) {
  while (!error()) {
    const std::int64_t source_start =
        next_source < sources.size() ? sources[next_source].first_start : kNever;
    const std::int64_t row_start = row_ready ? bucket_start(row_record.time, resolution) : kNever;
    // On a tie the row goes first. The row_ready test matters once both inputs have run out: both
    // starts are then kNever, and without it the last row would be added again without end.
    if (row_start <= source_start && row_ready) {
      add_record(row_unit, row_record);
      read_row();
      continue;
    }
    // A source starting no later than the first pending bucket may still add to it and is loaded
    // first. With 60 pending, the next source at 60 is loaded, but with the source at 120 and the
    // next row at 180, bucket 60 goes out.
    if (next_source < sources.size() &&
        (pending.empty() || source_start <= pending.begin()->first.first)) {
      const Source& source = sources[next_source++];
      if (source.rollup) {
        load_rollup(source.id);
      } else {
        load_block(source.id);
      }
      continue;
    }
    // Nothing that comes later can add to the first bucket held.
    if (pending.empty()) return false;
    const auto first = pending.begin();
    if (first->first.first >= std::min(source_start, row_start)) continue;
    row.unit = first->first.second;
    row.bucket = std::move(first->second);
    pending.erase(first);
    return true;
  }
  // An error ends the stream just as the end of the data does, so the caller has to look at
  // error() to tell them apart.
  return false;
}

}  // namespace kv::app
