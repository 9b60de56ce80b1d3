#include "app/store/record_stream.h"

#include <algorithm>
#include <limits>

#include "app/base/time_text.h"

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

}  // namespace

std::string damaged_block_text(const std::string& unit, std::int64_t first_row,
                               std::int64_t last_row, std::int64_t first_time,
                               std::int64_t last_time, const std::string& reason) {
  return "the block of unit " + unit + ", rows " + std::to_string(first_row) + " to " +
         std::to_string(last_row) + " (stored " + local_time_text(first_time) + " to " +
         local_time_text(last_time) + "), skipped: " + reason;
}

RecordStream::RecordStream(sqlite::Database& database, int layout, const HistoryRange& wanted,
                           std::vector<std::string>& damaged)
    : db(database), range(wanted), skipped(damaged) {
  if (layout >= 3) {
    sqlite::Statement found(
        db, range.unit.empty()
                ? "SELECT first_row, first_time FROM record_blocks WHERE first_time < ?3 AND "
                  "last_time >= ?2 ORDER BY first_time, first_row"
                : "SELECT first_row, first_time FROM record_blocks WHERE unit = ?1 AND "
                  "first_time < ?3 AND last_time >= ?2 ORDER BY first_time, first_row");
    if (!range.unit.empty()) found.bind(1, range.unit);
    found.bind(2, range.from).bind(3, range.to);
    for (;;) {
      const Step step = found.step();
      if (step == Step::failed) failure = found.error_text();
      if (step != Step::row) break;
      blocks.push_back({found.integer(0), found.integer(1)});
    }
  }
  // Two fixed statements, so that a unit's range is read through the (unit, time) index.
  rows = std::make_unique<sqlite::Statement>(
      db, range.unit.empty() ? "SELECT unit, slave, time, record, rowid FROM records "
                               "WHERE time >= ?2 AND time < ?3 ORDER BY time, rowid"
                             : "SELECT unit, slave, time, record, rowid FROM records "
                               "WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time, rowid");
  if (!rows->prepared() && !failure) failure = db.error_text();
  if (!range.unit.empty()) rows->bind(1, range.unit);
  rows->bind(2, range.from).bind(3, range.to);
  if (!failure) read_row();
}

bool RecordStream::read_row() {
  row_ready = false;
  switch (rows->step()) {
    case Step::row:
      rows->text_into(0, row_read.unit);
      row_read.slave = static_cast<int>(rows->integer(1));
      row_read.time = rows->integer(2);
      rows->blob_into(3, row_read.record);
      row_read.row = rows->integer(4);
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

void RecordStream::load(const BlockAt& block) {
  sqlite::Statement read(db,
                         "SELECT unit, last_row, first_time, last_time, kept_from, data FROM "
                         "record_blocks WHERE first_row = ?1");
  read.bind(1, block.first_row);
  const Step step = read.step();
  if (step == Step::failed) failure = read.error_text();
  if (step != Step::row) return;
  Loaded one{read.text(0), {}, 0};
  std::vector<unsigned char> data;
  read.blob_into(5, data);
  if (std::optional<std::string> damaged = decode_block(data.data(), data.size(), one.records)) {
    skipped.push_back(damaged_block_text(one.unit, block.first_row, read.integer(1),
                                         read.integer(2), read.integer(3), *damaged));
    return;
  }
  const std::int64_t kept_from = read.integer(4);
  std::size_t slot = loaded.size();
  if (!free_slots.empty()) {
    slot = free_slots.back();
    free_slots.pop_back();
  } else {
    loaded.emplace_back();
  }
  for (std::size_t i = 0; i < one.records.size(); ++i) {
    const BlockRecord& record = one.records[i];
    if (record.row < kept_from || record.time < range.from || record.time >= range.to) continue;
    pending.push({record.time, record.row, slot, i});
    ++one.left;
  }
  if (one.left == 0) {
    free_slots.push_back(slot);
    return;
  }
  loaded[slot] = std::move(one);
}

bool RecordStream::next(HistoryRow& row) {
  while (!failure) {
    const std::int64_t block_time =
        next_block < blocks.size() ? blocks[next_block].first_time : kNever;
    // A block whose earliest record is not later than what would come next is read first.
    const bool row_first_time =
        row_ready && (pending.empty() || row_read.time < pending.top().time ||
                      (row_read.time == pending.top().time && row_read.row < pending.top().row));
    const std::int64_t coming = row_first_time     ? row_read.time
                                : !pending.empty() ? pending.top().time
                                                   : kNever;
    if (next_block < blocks.size() && block_time <= coming) {
      load(blocks[next_block++]);
      continue;
    }
    if (coming == kNever) return false;
    if (row_first_time) {
      row = row_read;
      read_row();
      return true;
    }
    const Pending top = pending.top();
    pending.pop();
    Loaded& block = loaded[top.block];
    BlockRecord& record = block.records[top.record];
    row.unit = block.unit;
    row.slave = record.slave;
    row.time = record.time;
    row.row = record.row;
    row.record = std::move(record.bytes);
    if (--block.left == 0) {
      block.records.clear();
      block.records.shrink_to_fit();
      free_slots.push_back(top.block);
    }
    return true;
  }
  return false;
}

}  // namespace kv::app
