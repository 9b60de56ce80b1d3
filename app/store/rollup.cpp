/*
 * Condenses records into buckets of a minute or an hour, and packs lists of buckets into
 * compressed bytes and back. roll_up() sorts records into buckets by start, where Bucket::add()
 * keeps running figures for each polled field; Bucket::merge() joins partial buckets.
 * encode_buckets() writes a header, then the figures of each bucket, then the columns of each
 * field, and decode_buckets() reads them back in that same order, so the two must change together.
 */
#include "app/store/rollup.h"

#include <algorithm>
#include <array>
#include <map>

#include "app/store/byte_codes.h"
#include "app/store/record_fields.h"
#include "view/device_model.h"

namespace kv::app {
namespace {

constexpr unsigned char kFormat = 1;
// decode_buckets() refuses more buckets or more unpacked bytes than these two limits, so damaged
// data cannot ask for unbounded memory.
constexpr std::uint64_t kMostBuckets = 1u << 20;
constexpr std::size_t kMostBucketBytes = 256u << 20;

constexpr std::size_t count_polled_fields() {
  std::size_t count = 0;
  for (const RecordField& field : kRecordFields) count += field.polled;
  return count;
}
constexpr std::size_t kPolledFields = count_polled_fields();

constexpr std::array<RecordField, kPolledFields> make_polled_fields() {
  std::array<RecordField, kPolledFields> polled{};
  std::size_t n = 0;
  for (const RecordField& field : kRecordFields) {
    if (field.polled) polled[n++] = field;
  }
  return polled;
}
// The order here is part of the stored format: field columns are written in it without names, and
// decoding checks only how many fields there are.
constexpr std::array<RecordField, kPolledFields> kPolled = make_polled_fields();

// A record with the same time and row counts as later, so of two equal ones the one added last
// supplies the last value.
bool later(std::int64_t time, std::int64_t row, std::int64_t than_time, std::int64_t than_row) {
  return time > than_time || (time == than_time && row >= than_row);
}

// The difference wraps at 16 bits, which keeps it short across the ends of the range: from 65535
// to 1 it is 2, not -65534. The decoder wraps the same way, as 65535 + 2 cut to 16 bits is 1
// again.
std::uint64_t zigzag16(unsigned value, unsigned previous) {
  const auto difference = static_cast<std::int16_t>(static_cast<std::uint16_t>(value - previous));
  return zigzag(difference);
}

}  // namespace

std::size_t polled_field_count() {
  return kPolledFields;
}

std::optional<std::size_t> polled_field_at(unsigned offset) {
  for (std::size_t i = 0; i < kPolledFields; ++i) {
    if (kPolled[i].offset == offset) return i;
  }
  return std::nullopt;
}

std::int64_t seconds_of(Resolution resolution) {
  switch (resolution) {
    case Resolution::minute:
      return 60;
    case Resolution::hour:
      return 3600;
  }
  return 3600;
}

std::int64_t bucket_start(std::int64_t time, Resolution resolution) {
  const std::int64_t seconds = seconds_of(resolution);
  // C++ remainders take the sign of the time, so adding `seconds` makes them positive. For time -1
  // and minutes, the rest is 59 and the start -60; a plain remainder would give 0, which is after
  // the time.
  const std::int64_t rest = ((time % seconds) + seconds) % seconds;
  return time - rest;
}

namespace {

// Adds the values of `record` at the polled fields `at(i)` for i < count to `bucket`.
template <typename FieldAt>
void add_fields(Bucket& bucket, const BlockRecord& record, std::size_t count, FieldAt at) {
  // The first record sizes the fields and sets low and high outright, as comparing with the
  // initial 0 would keep low at 0. Later calls index the same fields unchecked, so a bucket must
  // get the same choice of fields in every add().
  const bool first = bucket.records == 0;
  if (first) bucket.fields.assign(count, FieldSummary{});
  // Decided once, before last_time and last_row change, so that all fields take their last value
  // from the same record. Records may therefore arrive in any order.
  const bool last = first || later(record.time, record.row, bucket.last_time, bucket.last_row);
  for (std::size_t n = 0; n < count; ++n) {
    const auto value = static_cast<std::uint16_t>(field_of(kPolled[at(n)], record.bytes.data()));
    FieldSummary& summary = bucket.fields[n];
    if (first || value < summary.low) summary.low = value;
    if (first || value > summary.high) summary.high = value;
    if (last) summary.last = value;
    summary.sum += value;
    summary.nonzero += value != 0;
  }
  if (last) {
    bucket.last_time = record.time;
    bucket.last_row = record.row;
  }
  ++bucket.records;
}

}  // namespace

void Bucket::add(const BlockRecord& record) {
  add_fields(*this, record, kPolledFields, [](std::size_t n) { return n; });
}

void Bucket::add(const BlockRecord& record, const std::vector<std::size_t>& chosen) {
  add_fields(*this, record, chosen.size(), [&](std::size_t n) { return chosen[n]; });
}

Bucket Bucket::chosen_fields(const std::vector<std::size_t>& chosen) const {
  Bucket some{start, records, last_time, last_row, {}};
  some.fields.reserve(chosen.size());
  for (const std::size_t field : chosen) {
    // An index that this bucket has no field for gives a zeroed summary, so the result lines up
    // with `chosen` regardless.
    some.fields.push_back(field < fields.size() ? fields[field] : FieldSummary{});
  }
  return some;
}

void Bucket::merge(const Bucket& other) {
  // An empty bucket must not take part, since its zeroes would pull every low down to 0. For the
  // same reason an empty target is replaced whole, its start included.
  if (other.records == 0) return;
  if (records == 0) {
    *this = other;
    return;
  }
  const bool last = later(other.last_time, other.last_row, last_time, last_row);
  for (std::size_t i = 0; i < fields.size() && i < other.fields.size(); ++i) {
    FieldSummary& summary = fields[i];
    const FieldSummary& more = other.fields[i];
    summary.low = std::min(summary.low, more.low);
    summary.high = std::max(summary.high, more.high);
    if (last) summary.last = more.last;
    summary.sum += more.sum;
    summary.nonzero += more.nonzero;
  }
  if (last) {
    last_time = other.last_time;
    last_row = other.last_row;
  }
  records += other.records;
}

std::vector<Bucket> roll_up(const std::vector<BlockRecord>& records, Resolution resolution) {
  std::map<std::int64_t, Bucket> by_start;
  for (const BlockRecord& record : records) {
    // add() reads fields at fixed offsets without checking the length, so records of another size
    // are left out before they reach it.
    if (record.bytes.size() != DeviceModel::record_size) continue;
    const std::int64_t start = bucket_start(record.time, resolution);
    Bucket& bucket = by_start[start];
    bucket.start = start;
    bucket.add(record);
  }
  std::vector<Bucket> buckets;
  buckets.reserve(by_start.size());
  for (auto& [start, bucket] : by_start) buckets.push_back(std::move(bucket));
  return buckets;
}

std::vector<unsigned char> encode_buckets(const std::vector<Bucket>& buckets,
                                          Resolution resolution) {
  const std::int64_t seconds = seconds_of(resolution);
  std::vector<unsigned char> plain;
  plain.push_back(kFormat);
  put_varint(plain, static_cast<std::uint64_t>(seconds));
  put_varint(plain, buckets.size());
  put_varint(plain, kPolledFields);
  std::int64_t start = 0;
  std::int64_t row = 0;
  for (const Bucket& bucket : buckets) {
    // Starts are whole multiples of `seconds`, so the division loses nothing: minute buckets at
    // 120, 180 and 300 are stored as steps of 2, 1 and 2.
    put_varint(plain, zigzag(wrapped_difference(bucket.start, start) / seconds));
    put_varint(plain, bucket.records);
    put_varint(plain,
               static_cast<std::uint64_t>(wrapped_difference(bucket.last_time, bucket.start)));
    put_varint(plain, zigzag(wrapped_difference(bucket.last_row, row)));
    start = bucket.start;
    row = bucket.last_row;
  }
  // Every bucket must hold all the polled fields in their usual order; one cut down by
  // chosen_fields() cannot be encoded. Values of one field stand together, where neighbours tend
  // to be alike and compress well.
  for (std::size_t f = 0; f < kPolledFields; ++f) {
    unsigned previous = 0;
    for (const Bucket& bucket : buckets) {
      put_varint(plain, zigzag16(bucket.fields[f].last, previous));
      previous = bucket.fields[f].last;
    }
    for (const Bucket& bucket : buckets) {
      put_varint(plain, static_cast<std::uint64_t>(bucket.fields[f].last - bucket.fields[f].low));
    }
    for (const Bucket& bucket : buckets) {
      put_varint(plain, static_cast<std::uint64_t>(bucket.fields[f].high - bucket.fields[f].last));
    }
    for (const Bucket& bucket : buckets) {
      const FieldSummary& field = bucket.fields[f];
      // The sum is stored as its distance from a steady run of the last value. Values 10, 10 and
      // 13 sum to 33, against 3 * 13 = 39, which leaves -6; a value that never changes leaves 0.
      put_varint(plain, zigzag(static_cast<std::int64_t>(
                            field.sum - static_cast<std::uint64_t>(bucket.records) * field.last)));
    }
    for (const Bucket& bucket : buckets) {
      put_varint(plain, bucket.records - bucket.fields[f].nonzero);
    }
  }
  return compressed(plain);
}

std::optional<std::string> decode_buckets(const unsigned char* data, std::size_t size,
                                          Resolution resolution, std::vector<Bucket>& buckets) {
  std::vector<unsigned char> plain;
  if (std::optional<std::string> error = decompressed(data, size, kMostBucketBytes, plain)) {
    return error;
  }
  ByteReader in(plain.data(), plain.size());
  const std::int64_t seconds = seconds_of(resolution);
  if (in.byte() != kFormat) return std::string("roll-ups of another format");
  const std::uint64_t stored_seconds = in.varint();
  const std::uint64_t count = in.varint();
  const std::uint64_t fields = in.varint();
  // Each bucket takes four varints, and five for each field, at least.
  if (!in.ok() || static_cast<std::int64_t>(stored_seconds) != seconds || count > kMostBuckets ||
      fields != kPolledFields || count * (4 + 5 * kPolledFields) > in.left()) {
    return std::string("roll-ups that do not add up");
  }
  // The count is bounded and matched against the bytes left before this allocation. The limit on
  // it is tested first, which also keeps the product in that test from overflowing.
  buckets.assign(static_cast<std::size_t>(count), Bucket{});
  std::int64_t start = 0;
  std::int64_t row = 0;
  for (Bucket& bucket : buckets) {
    // Multiplying as unsigned lets a damaged step wrap around instead of being a signed overflow,
    // which is undefined.
    bucket.start = start = wrapped_sum(start, static_cast<std::uint64_t>(in.signed_varint()) *
                                                  static_cast<std::uint64_t>(seconds));
    bucket.records = static_cast<std::uint32_t>(in.varint());
    bucket.last_time = wrapped_sum(bucket.start, in.varint());
    bucket.last_row = row = wrapped_sum(row, static_cast<std::uint64_t>(in.signed_varint()));
    bucket.fields.assign(kPolledFields, FieldSummary{});
  }
  for (std::size_t f = 0; f < kPolledFields && in.ok(); ++f) {
    unsigned previous = 0;
    for (Bucket& bucket : buckets) {
      const std::int64_t difference = in.signed_varint();
      // The last values come first because low, high and sum are all stored relative to them; the
      // sum and nonzero also need the bucket's record count from above.
      bucket.fields[f].last =
          static_cast<std::uint16_t>(previous + static_cast<unsigned>(difference));
      previous = bucket.fields[f].last;
    }
    for (Bucket& bucket : buckets) {
      bucket.fields[f].low = static_cast<std::uint16_t>(bucket.fields[f].last - in.varint());
    }
    for (Bucket& bucket : buckets) {
      bucket.fields[f].high = static_cast<std::uint16_t>(bucket.fields[f].last + in.varint());
    }
    for (Bucket& bucket : buckets) {
      bucket.fields[f].sum = static_cast<std::uint64_t>(in.signed_varint()) +
                             static_cast<std::uint64_t>(bucket.records) * bucket.fields[f].last;
    }
    for (Bucket& bucket : buckets) {
      bucket.fields[f].nonzero = static_cast<std::uint32_t>(bucket.records - in.varint());
    }
  }
  // Bytes left over are an error as much as missing ones. `buckets` is already filled by then, so
  // its content counts only when no error is returned.
  if (!in.ok() || in.left() != 0) return std::string("roll-ups that do not add up");
  return std::nullopt;
}

}  // namespace kv::app
