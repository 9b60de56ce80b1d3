#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/store/record_block.h"
#include "app/store/sqlite_database.h"

namespace kv::app {

// A row of record_blocks with its records decoded.
struct StoredBlock {
  std::string unit;
  std::int64_t first_row = 0;
  std::int64_t last_row = 0;
  std::int64_t first_time = 0;  // of the records it still holds
  std::int64_t last_time = 0;
  std::int64_t kept_from = 0;        // retention took the records before this place
  std::vector<BlockRecord> records;  // every record it was folded of
};

enum class BlockRead { read, missing, damaged, failed };

// The block that starts at place `first_row`. For a damaged one (its places and times read, no
// records), `why` says what is wrong with it; for a failed statement, it holds the error.
BlockRead read_block(sqlite::Database& database, std::int64_t first_row, StoredBlock& block,
                     std::string& why);

// read_block for the readers: a damaged block named in `skipped` (damaged_block_text), a failed
// statement's error in `failure`. Whether the block was read.
bool read_block_or_skip(sqlite::Database& database, std::int64_t first_row, StoredBlock& block,
                        std::vector<std::string>& skipped, std::optional<std::string>& failure);

// A damaged block as the readers name it: "the block of unit U, rows A to B (stored T1 to T2),
// skipped: WHY".
std::string damaged_block_text(const StoredBlock& block, const std::string& why);

// The rows of the records table stored at `from` or later and before `to` (of `unit`, or of
// every unit when it is empty), in time order and then the order of storing, one at a time.
class RangeRows {
 public:
  RangeRows(sqlite::Database& database, const std::string& unit, std::int64_t from,
            std::int64_t to);

  // The next row; false at the end or on an error (then error() says it).
  bool next(std::string& unit, BlockRecord& record);
  const std::optional<std::string>& error() const { return failure; }

 private:
  std::unique_ptr<sqlite::Statement> rows;
  std::optional<std::string> failure;
};

}  // namespace kv::app
