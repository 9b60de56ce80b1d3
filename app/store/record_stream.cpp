/*
 * Merges two time-ordered sources of a range into one sequence: plain rows, read one ahead, and
 * block records, which wait in a min-heap once their block is decoded. The constructor lists the
 * overlapping blocks and fetches the first row; next() then decodes blocks as they fall due and
 * hands out the earlier of the two heads. Heap entries name records by slot and index, so they
 * stay valid when `loaded` grows.
 */
#include "app/store/record_stream.h"
#include "app/store/no_time.h"

#include <limits>
#include <utility>

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;

}  // namespace

RecordStream::RecordStream(sqlite::Database& database, int layout, const HistoryRange& wanted,
                           std::vector<std::string>& damaged)
    : db(database),
      range(wanted),
      skipped(damaged),
      rows(database, wanted.unit, wanted.from, wanted.to) {
  // The range is half open: for 100 to 200, a block whose records span 50 to 100 is taken, while
  // one that starts at 200 is not.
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
  read_row();
}

const std::optional<std::string>& RecordStream::error() const {
  return failure ? failure : rows.error();
}

void RecordStream::load(const BlockAt& at) {
  StoredBlock block;
  if (!read_block_or_skip(db, at.first_row, block, skipped, failure)) return;
  std::size_t slot = loaded.size();
  if (!free_slots.empty()) {
    slot = free_slots.back();
    free_slots.pop_back();
  } else {
    loaded.emplace_back();
  }
  Loaded one{block.unit, std::move(block.records), 0};
  for (std::size_t i = 0; i < one.records.size(); ++i) {
    const BlockRecord& record = one.records[i];
    // The query matched whole blocks, so single records outside the range are dropped here, as are
    // rows below the block's kept_from.
    if (record.row < block.kept_from || record.time < range.from || record.time >= range.to) {
      continue;
    }
    pending.push({record.time, record.row, slot, i});
    ++one.left;
  }
  // next() frees a slot on its last record, so a block with nothing to hand out must give its slot
  // back here.
  if (one.left == 0) {
    free_slots.push_back(slot);
    return;
  }
  loaded[slot] = std::move(one);
}

bool RecordStream::next(HistoryRow& row) {
  while (!error()) {
    const std::int64_t block_time =
        next_block < blocks.size() ? blocks[next_block].first_time : kNever;
    // A block whose earliest record is not later than what would come next is read first.
    const bool row_first =
        row_ready && (pending.empty() || row_read.time < pending.top().time ||
                      (row_read.time == pending.top().time && row_read.row < pending.top().row));
    const std::int64_t coming = row_first          ? row_read.time
                                : !pending.empty() ? pending.top().time
                                                   : kNever;
    // Equal times load the block too, as it may hold a lower row: if row 7 waits at time 100 and a
    // block starting at 100 holds row 5, row 5 must go first.
    if (next_block < blocks.size() && block_time <= coming) {
      load(blocks[next_block++]);
      continue;
    }
    if (coming == kNever) return false;
    if (row_first) {
      row.unit = row_unit;
      row.slave = row_read.slave;
      row.time = row_read.time;
      row.row = row_read.row;
      // The swap leaves the caller's old buffer in row_read. read_row() overwrites row_unit and
      // row_read, so it runs only after they are handed over.
      std::swap(row.record, row_read.bytes);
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
