/*
 * Produces repeatable test data from a small seeded generator, so that each run measures the same
 * bytes. The two shared records are built on first use and then kept, while `fill_varied_answers`
 * starts its own generator on every call. `wander` uses no random numbers: its values follow from
 * the step, the phase and the order of the points.
 */
#include "bench/records.h"

#include <cmath>
#include <cstdint>

#include "record/poll_chain.h"
#include "smd/sp_modbus.h"
#include "view/points.h"
#include "view/row.h"

namespace kv::bench {
namespace {

class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state(seed) {}
  std::uint32_t next() {
    // The state wraps modulo 2^32. The lowest eight bits are dropped because they repeat with
    // short periods, which the small moduli below would show.
    state = state * 1103515245u + 12345u;
    return state >> 8;
  }

 private:
  std::uint32_t state;
};

unsigned char coil_byte(Lcg& random) {
  return random.next() % 5 == 0 ? 1 : 0;
}

// Two of the eight cases draw a second number, so changing a case shifts all values that follow.
unsigned register_word(Lcg& random) {
  switch (random.next() % 8) {
    case 0:
    case 1:
    case 2:
      return 0;
    case 3:
    case 4:
      return 1;
    case 5:
      return 2;
    case 6:
      return random.next() % 1000;  // a measurement in tenths or hundredths
    default:
      return random.next() % 65536;
  }
}

KV7120PD9HX2_Data_t make_record(std::uint32_t seed, unsigned char second) {
  Lcg random(seed);
  KV7120PD9HX2_Data_t record{};
  record.bytes[0] = 0x34;  // data id 0x1234
  record.bytes[1] = 0x12;
  for (const PollBlock& block : kPollChain) {
    unsigned char* at = record.bytes + block.offset;
    // `count` is in coils or registers, not bytes: a coil fills one byte, a register two with the
    // low byte first, so 300 becomes 0x2C, 0x01.
    for (unsigned i = 0; i < block.count; ++i) {
      if (block.source == Source::coils) {
        at[i] = coil_byte(random);
      } else {
        const unsigned word = register_word(random);
        at[2 * i] = static_cast<unsigned char>(word & 0xFF);
        at[2 * i + 1] = static_cast<unsigned char>(word >> 8);
      }
    }
  }
  const unsigned char stamp[7] = {0xEA, 0x07, 12, 18, 12, 34, second};  // 2026-12-18 12:34:ss
  for (unsigned i = 0; i < sizeof stamp; ++i) record.bytes[kStampOffset + i] = stamp[i];
  return record;
}

}  // namespace

const KV7120PD9HX2_Data_t& varied_record_a() {
  static const KV7120PD9HX2_Data_t record = make_record(7120, 56);
  return record;
}

const KV7120PD9HX2_Data_t& varied_record_b() {
  static const KV7120PD9HX2_Data_t record = make_record(9, 57);
  return record;
}

void fill_varied_answers(SPModbus& device) {
  Lcg random(5156);
  for (unsigned char& coil : device.coil_buffer) coil = coil_byte(random);
  for (unsigned short& word : device.register_buffer) {
    word = static_cast<unsigned short>(register_word(random));
  }
}

void wander(KV7120PD9HX2_Data_t& record, long step, double phase) {
  std::size_t measured = 0;
  for (const view::Point& point : view::kPoints) {
    if (!point.numeric || point.setting || point.value_row == nullptr ||
        point.value_row->width != view::Width::u16le) {
      continue;
    }
    const unsigned offset = point.value_row->offset;
    // Each reading swings within 3 of its own base: 200, 237, 274 and so on. `measured` is already
    // incremented when the sine uses it, so the first reading at step 0 and phase 0 is 200 +
    // lround(3 * sin(1)) = 203.
    const unsigned base = 200 + 37 * measured++;
    const auto value = static_cast<unsigned>(
        static_cast<long>(base) + std::lround(3 * std::sin(0.05 * step + measured + phase)));
    record.bytes[offset] = static_cast<unsigned char>(value & 0xFF);
    record.bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
  }
}

}  // namespace kv::bench
