#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/store/record_block.h"

namespace kv::app {

// The lengths of time that the history rolls records up into.
enum class Resolution { minute, hour };

// The seconds of a bucket of `resolution`.
std::int64_t seconds_of(Resolution resolution);

// What a bucket keeps of one polled field of the record (record_fields.h): the raw value,
// a coil's byte or a register's word, as the record holds it.
struct FieldSummary {
  std::uint16_t low = 0;
  std::uint16_t high = 0;
  std::uint16_t last = 0;     // in the bucket's last record (by time, then the order of storing)
  std::uint64_t sum = 0;      // of every record's value: the mean is sum / records
  std::uint32_t nonzero = 0;  // the records in which it was not zero (an alarm: raised)
};

// The polled fields of the record, in the order of the record: the fields of every bucket.
std::size_t polled_field_count();
// The polled field at record offset `offset` (of width 2 for a register, 1 for a coil), in the
// order of polled_field_count(); nothing when none starts there.
std::optional<std::size_t> polled_field_at(unsigned offset);

// The records of one unit in a minute or an hour, summed up field by field. Buckets of the
// same start merge, whatever records each holds, so that the records of one bucket may be
// rolled up in parts and read together.
struct Bucket {
  std::int64_t start = 0;  // UTC seconds, a whole number of buckets since 1970
  std::uint32_t records = 0;
  std::int64_t last_time = 0;  // the time and place in the order of storing of its last record
  std::int64_t last_row = 0;
  std::vector<FieldSummary> fields;  // one per polled field, in the order of the record

  void add(const BlockRecord& record);
  // The same for only the polled fields of `chosen` (indexes of polled_field_count()), held in
  // that order.
  void add(const BlockRecord& record, const std::vector<std::size_t>& chosen);
  void merge(const Bucket& other);
  // The bucket with only the fields of `chosen`, in that order.
  Bucket chosen_fields(const std::vector<std::size_t>& chosen) const;
};

// The start of the bucket that holds `time`.
std::int64_t bucket_start(std::int64_t time, Resolution resolution);

// The buckets of `records` (those of the record's length), by start.
std::vector<Bucket> roll_up(const std::vector<BlockRecord>& records, Resolution resolution);

// Buckets as rollups.buckets stores them: a zstd frame (byte_codes.h) of
//   format     one byte, 1
//   seconds    a varint: the length of a bucket
//   count      n, a varint; then the number of fields, a varint
//   buckets    per bucket: the zigzag of its start's difference to the one before, in
//              buckets; its records; its last record's time less its start; the zigzag of its
//              last row's difference to the one before (all varints)
//   fields     per polled field, five columns of n varints: the last value as the zigzag of
//              its 16-bit difference to the bucket before's; last less low; high less last;
//              the zigzag of sum less records times last; records less nonzero
std::vector<unsigned char> encode_buckets(const std::vector<Bucket>& buckets,
                                          Resolution resolution);
std::optional<std::string> decode_buckets(const unsigned char* data, std::size_t size,
                                          Resolution resolution, std::vector<Bucket>& buckets);

}  // namespace kv::app
