#include "app/store/bucket_stream.h"

#include <algorithm>
#include <limits>

#include "app/store/record_stream.h"
#include "record/record.h"

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

// The first multiple of `seconds` at or after `time`, without overflowing.
std::int64_t ceil_to(std::int64_t time, std::int64_t seconds) {
  if (time > kNever - seconds) return kNever;
  const std::int64_t rest = ((time % seconds) + seconds) % seconds;
  return rest == 0 ? time : time - rest + seconds;
}

}  // namespace

BucketStream::BucketStream(sqlite::Database& database, int layout_version,
                           const HistoryRange& wanted, Resolution chosen_resolution,
                           std::vector<std::size_t> fields, std::vector<std::string>& damaged)
    : db(database),
      layout(layout_version),
      range(wanted),
      resolution(chosen_resolution),
      chosen(std::move(fields)),
      skipped(damaged) {
  const std::int64_t seconds = seconds_of(resolution);
  records_from = range.from == std::numeric_limits<std::int64_t>::min()
                     ? range.from
                     : ceil_to(range.from, seconds);
  records_to = ceil_to(range.to, seconds);
  if (layout >= 3) list_sources();
  rows = std::make_unique<sqlite::Statement>(
      db, range.unit.empty() ? "SELECT unit, slave, time, record, rowid FROM records "
                               "WHERE time >= ?2 AND time < ?3 ORDER BY time, rowid"
                             : "SELECT unit, slave, time, record, rowid FROM records "
                               "WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time, rowid");
  if (!rows->prepared() && !failure) failure = db.error_text();
  if (!range.unit.empty()) rows->bind(1, range.unit);
  rows->bind(2, records_from).bind(3, records_to);
  if (!failure) read_row();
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
    const bool rolled_up =
        spans != covered.end() &&
        std::any_of(spans->second.begin(), spans->second.end(), [&](const auto& span) {
          return first_row >= span.first && first_row <= span.second;
        });
    if (!rolled_up) {
      sources.push_back({bucket_start(blocks.integer(2), resolution), false, first_row});
    }
  }
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
    return a.first_start != b.first_start ? a.first_start < b.first_start : a.id < b.id;
  });
}

bool BucketStream::read_row() {
  row_ready = false;
  switch (rows->step()) {
    case Step::row:
      rows->text_into(0, row_unit);
      row_record.slave = static_cast<int>(rows->integer(1));
      row_record.time = rows->integer(2);
      rows->blob_into(3, row_record.bytes);
      row_record.row = rows->integer(4);
      row_ready = true;
      return true;
    case Step::done:
      return true;
    case Step::failed:
      failure = rows->error_text();
      return false;
  }
  return false;
}

void BucketStream::add_record(const std::string& unit, const BlockRecord& record) {
  if (record.bytes.size() != kRecordSize) return;
  const std::int64_t start = bucket_start(record.time, resolution);
  if (!in_range(start)) return;
  Bucket& bucket = pending[{start, unit}];
  bucket.start = start;
  bucket.add(record, chosen);
}

void BucketStream::load(const Source& source) {
  if (source.rollup) {
    sqlite::Statement read(db,
                           "SELECT unit, first_row, last_row, first_time, last_time, buckets "
                           "FROM rollups WHERE rowid = ?1");
    read.bind(1, source.id);
    const Step step = read.step();
    if (step == Step::failed) failure = read.error_text();
    if (step != Step::row) return;
    const std::string unit = read.text(0);
    std::vector<unsigned char> data;
    read.blob_into(5, data);
    std::vector<Bucket> buckets;
    if (std::optional<std::string> damaged =
            decode_buckets(data.data(), data.size(), resolution, buckets)) {
      skipped.push_back("the roll-ups of unit " + unit + ", rows " +
                        std::to_string(read.integer(1)) + " to " + std::to_string(read.integer(2)) +
                        ", skipped: " + *damaged);
      return;
    }
    for (const Bucket& bucket : buckets) {
      if (!in_range(bucket.start)) continue;
      pending[{bucket.start, unit}].merge(bucket.chosen_fields(chosen));
    }
    return;
  }
  sqlite::Statement read(db,
                         "SELECT unit, last_row, first_time, last_time, kept_from, data FROM "
                         "record_blocks WHERE first_row = ?1");
  read.bind(1, source.id);
  const Step step = read.step();
  if (step == Step::failed) failure = read.error_text();
  if (step != Step::row) return;
  const std::string unit = read.text(0);
  std::vector<unsigned char> data;
  read.blob_into(5, data);
  std::vector<BlockRecord> records;
  if (std::optional<std::string> damaged = decode_block(data.data(), data.size(), records)) {
    skipped.push_back(damaged_block_text(unit, source.id, read.integer(1), read.integer(2),
                                         read.integer(3), *damaged));
    return;
  }
  // Every record the block holds, also those retention took since: a roll-up is of every
  // record folded, as those stored are.
  for (const BlockRecord& record : records) add_record(unit, record);
}

bool BucketStream::next(BucketRow& row) {
  while (!failure) {
    const std::int64_t source_start =
        next_source < sources.size() ? sources[next_source].first_start : kNever;
    const std::int64_t row_start = row_ready ? bucket_start(row_record.time, resolution) : kNever;
    if (row_start <= source_start && row_ready) {
      add_record(row_unit, row_record);
      read_row();
      continue;
    }
    if (next_source < sources.size() &&
        (pending.empty() || source_start <= pending.begin()->first.first)) {
      load(sources[next_source++]);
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
  return false;
}

}  // namespace kv::app
