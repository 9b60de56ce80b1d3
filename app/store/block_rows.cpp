/*
 * Reads stored records back in two ways: a folded block as a whole by its first row, or the rows
 * of a time range one by one. read_block fills a StoredBlock and reports one of four outcomes,
 * which read_block_or_skip sorts into a skip note, an error or plain absence. RangeRows prepares
 * its statement in the constructor, and next() steps it until the end or the first error, which it
 * keeps.
 */
#include "app/store/block_rows.h"

#include "app/base/time_text.h"

namespace kv::app {
namespace {

using Step = sqlite::Statement::Step;

}  // namespace

std::string damaged_block_text(const StoredBlock& block, const std::string& why) {
  return "the block of unit " + block.unit + ", rows " + std::to_string(block.first_row) + " to " +
         std::to_string(block.last_row) + " (stored " + local_time_text(block.first_time) + " to " +
         local_time_text(block.last_time) + "), skipped: " + why;
}

BlockRead read_block(sqlite::Database& database, std::int64_t first_row, StoredBlock& block,
                     std::string& why) {
  sqlite::Statement read(database,
                         "SELECT unit, last_row, first_time, last_time, kept_from, data FROM "
                         "record_blocks WHERE first_row = ?1");
  read.bind(1, first_row);
  switch (read.step()) {
    case Step::row:
      break;
    case Step::done:
      return BlockRead::missing;
    case Step::failed:
      why = read.error_text();
      return BlockRead::failed;
  }
  // The places and times are filled in before decoding, since damaged_block_text() needs them when
  // the data turns out damaged.
  block.unit = read.text(0);
  block.first_row = first_row;
  block.last_row = read.integer(1);
  block.first_time = read.integer(2);
  block.last_time = read.integer(3);
  block.kept_from = read.integer(4);
  std::vector<unsigned char> data;
  read.blob_into(5, data);
  if (std::optional<std::string> damaged = decode_block(data.data(), data.size(), block.records)) {
    why = *damaged;
    // Drops whatever was decoded before the damage was met, so that a caller gets the whole block
    // or no records.
    block.records.clear();
    return BlockRead::damaged;
  }
  return BlockRead::read;
}

bool read_block_or_skip(sqlite::Database& database, std::int64_t first_row, StoredBlock& block,
                        std::vector<std::string>& skipped, std::optional<std::string>& failure) {
  std::string why;
  switch (read_block(database, first_row, block, why)) {
    case BlockRead::read:
      return true;
    // A missing block leaves neither a note nor an error, so the result alone doesn't tell it from
    // a damaged one.
    case BlockRead::missing:
      return false;
    case BlockRead::damaged:
      skipped.push_back(damaged_block_text(block, why));
      return false;
    case BlockRead::failed:
      failure = why;
      return false;
  }
  return false;
}

RangeRows::RangeRows(sqlite::Database& database, const std::string& unit, std::int64_t from,
                     std::int64_t to) {
  // Two fixed statements, so that a unit's range is read through the (unit, time) index.
  rows = std::make_unique<sqlite::Statement>(
      database, unit.empty() ? "SELECT unit, slave, time, record, rowid FROM records "
                               "WHERE time >= ?2 AND time < ?3 ORDER BY time, rowid"
                             : "SELECT unit, slave, time, record, rowid FROM records "
                               "WHERE unit = ?1 AND time >= ?2 AND time < ?3 ORDER BY time, rowid");
  // A failed prepare is kept here, and next() then returns false without stepping the statement.
  if (!rows->prepared()) failure = database.error_text();
  // Both texts number the times ?2 and ?3, so just the unit's binding depends on which was chosen.
  if (!unit.empty()) rows->bind(1, unit);
  rows->bind(2, from).bind(3, to);
}

bool RangeRows::next(std::string& unit, BlockRecord& record) {
  if (failure) return false;
  switch (rows->step()) {
    case Step::row:
      rows->text_into(0, unit);
      record.slave = static_cast<int>(rows->integer(1));
      record.time = rows->integer(2);
      rows->blob_into(3, record.bytes);
      record.row = rows->integer(4);
      return true;
    case Step::done:
      return false;
    case Step::failed:
      failure = rows->error_text();
      return false;
  }
  return false;
}

}  // namespace kv::app
