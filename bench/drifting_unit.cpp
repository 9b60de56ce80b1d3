/*
 * Builds the record of a simulated unit for a given time: the model is moved on by the elapsed
 * seconds, its coils and registers are laid out by the polling chain, and the UTC stamp is added.
 * One record buffer is reused, so the returned reference shows new contents after the next call.
 */
#include "bench/drifting_unit.h"

#include <ctime>

#include "record/poll_chain.h"

namespace kv::bench {

DriftingUnit::DriftingUnit(std::uint64_t seed, bool drifting) : drift(seed), moves(drifting) {
  if (moves) drift.advance(model, 0);
}

const KV7120PD9HX2_Data_t& DriftingUnit::at(std::int64_t time) {
  // The first call only sets the time base; without `started`, the seconds since 1970 would count
  // as drift.
  if (moves && started && time > previous) drift.advance(model, time - previous);
  started = true;
  previous = time;
  record.bytes[0] = 0x34;  // data id 0x1234
  record.bytes[1] = 0x12;
  for (const PollBlock& block : kPollChain) {
    unsigned char* into = record.bytes + block.offset;
    for (unsigned i = 0; i < block.count; ++i) {
      if (block.source == Source::coils) {
        into[i] = model.coil(block.first + static_cast<int>(i)) ? 1 : 0;
      } else {
        const unsigned value = model.holding_register(block.first + static_cast<int>(i));
        // Registers take two bytes, low byte first, while a coil takes one.
        into[2 * i] = static_cast<unsigned char>(value & 0xFF);
        into[2 * i + 1] = static_cast<unsigned char>(value >> 8);
      }
    }
  }
  const auto seconds = static_cast<std::time_t>(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  const unsigned year = static_cast<unsigned>(utc.tm_year + 1900);
  // The year is also low byte first: 2024 is 0x07E8, stored as E8 07.
  const unsigned char stamp[7] = {
      static_cast<unsigned char>(year & 0xFF),    static_cast<unsigned char>(year >> 8),
      static_cast<unsigned char>(utc.tm_mon + 1), static_cast<unsigned char>(utc.tm_mday),
      static_cast<unsigned char>(utc.tm_hour),    static_cast<unsigned char>(utc.tm_min),
      static_cast<unsigned char>(utc.tm_sec)};
  for (unsigned i = 0; i < sizeof stamp; ++i) record.bytes[kStampOffset + i] = stamp[i];
  return record;
}

}  // namespace kv::bench
