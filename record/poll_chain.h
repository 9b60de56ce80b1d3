#pragma once

#include <cstddef>

#include "record/record.h"
#include "smd/sp_modbus.h"

namespace kv {

// Where record bytes come from: a polled coil or holding register, or the stamp that the end of
// a cycle writes (offsets 650..656).
enum class Source : unsigned char { coils, registers, stamp };

// One read of the polling cycle. `step` is the value of the device's step while the answer
// is awaited; the answer (one byte per coil, or two bytes per register, LSB first) is copied
// to the record at `offset`.
struct PollBlock {
  int step;
  Source source;
  unsigned short first;  // first protocol address
  unsigned short count;  // coils or registers
  unsigned short offset;

  constexpr std::size_t bytes() const { return source == Source::coils ? count : 2u * count; }
};

constexpr int kFirstPollStep = 11;
constexpr int kLastPollStep = 58;

// clang-format off
inline constexpr PollBlock kPollChain[] = {
  {11, Source::coils,       128, 16,   4},
  {12, Source::registers,   238,  8,  20},
  {13, Source::registers,   246,  8,  36},
  {14, Source::registers,   254,  2,  52},
  {15, Source::coils,         0, 99,  56},
  {16, Source::registers,   102,  8, 155},
  {17, Source::registers,   110,  8, 171},
  {18, Source::registers,    73,  3, 187},
  {19, Source::coils,       152, 21, 193},
  {20, Source::coils,       185,  1, 214},
  {21, Source::registers,    91,  8, 215},
  {22, Source::registers,    99,  3, 231},
  {23, Source::registers,   700,  8, 237},
  {24, Source::registers,   708,  2, 253},
  {25, Source::registers,   696,  4, 257},
  {26, Source::registers,   711,  2, 265},
  {27, Source::registers,   720,  4, 269},
  {28, Source::registers,   800,  6, 277},
  {29, Source::registers,   207,  1, 289},
  {30, Source::registers, 16899,  2, 291},
  {31, Source::registers,     0,  8, 295},
  {32, Source::registers,     8,  8, 311},
  {33, Source::registers,    16,  8, 327},
  {34, Source::registers,    24,  8, 343},
  {35, Source::registers,    32,  7, 359},
  {36, Source::registers,    38,  8, 373},
  {37, Source::registers,    46,  4, 389},
  {38, Source::registers,    54,  8, 397},
  {39, Source::registers,    62,  8, 413},
  {40, Source::registers,    70,  8, 429},
  {41, Source::registers,    78,  8, 445},
  {42, Source::registers,    86,  5, 461},
  {43, Source::registers,   124,  8, 471},
  {44, Source::registers,   132,  8, 487},
  {45, Source::registers,   140,  8, 503},
  {46, Source::registers,   148,  7, 519},
  {47, Source::registers,   158,  5, 533},
  {48, Source::registers,    50,  4, 543},
  {49, Source::registers,    36,  1, 551},
  {50, Source::registers,   174,  8, 553},
  {51, Source::registers,   182,  8, 569},
  {52, Source::registers,   190,  8, 585},
  {53, Source::registers,   198,  7, 601},
  {54, Source::registers,   205,  2, 615},
  {55, Source::registers,   120,  4, 619},
  {56, Source::registers,   222,  6, 627},
  {57, Source::coils,       176,  3, 639},
  {58, Source::registers,   276,  4, 642},
};
// clang-format on

constexpr std::size_t kPollBlockCount = sizeof(kPollChain) / sizeof(kPollChain[0]);

// The largest answer one step copies: the 99 alarm coils.
constexpr std::size_t kMaxBlockBytes = 99;

constexpr bool chain_fills_record() {
  std::size_t offset = kBlocksBegin;
  for (std::size_t i = 0; i < kPollBlockCount; ++i) {
    const PollBlock& b = kPollChain[i];
    if (b.step != kFirstPollStep + static_cast<int>(i) || b.offset != offset || b.count == 0) {
      return false;
    }
    offset += b.bytes();
  }
  return offset == kBlocksEnd;
}

constexpr bool chain_within_protocol_limits() {
  for (const PollBlock& b : kPollChain) {
    const bool fits = b.source == Source::coils ? b.count <= SPModbus::kMaxReadBits
                                                : b.count <= SPModbus::kMaxReadRegisters;
    if (!fits || b.bytes() > kMaxBlockBytes) return false;
  }
  return true;
}

static_assert(kPollBlockCount == 48, "a cycle is 48 reads");
static_assert(kLastPollStep - kFirstPollStep + 1 == 48, "one step per read");
static_assert(chain_fills_record(), "the blocks fill offsets 4..649 in step order, without gap");
static_assert(chain_within_protocol_limits(), "every read fits one Modbus request");

constexpr const PollBlock& poll_block(int step) {
  return kPollChain[step - kFirstPollStep];
}

}  // namespace kv
