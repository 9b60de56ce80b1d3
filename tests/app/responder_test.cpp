// The simulated unit's answers, PDU in and PDU out.
#include <gtest/gtest.h>

#include <vector>

#include "sim/faults.h"
#include "sim/responder.h"
#include "tests/app/app_fixture.h"

namespace kv::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes change the unit passed in, so later calls in a test see what earlier ones left.
Bytes answer(UnitModel& unit, const Bytes& pdu, Echo echo = Echo::faithful) {
  return respond(unit, pdu.data(), pdu.size(), echo);
}

// Both PDUs begin with the function code. An exception answer is that code with its top bit set,
// then the exception code: 0x03 refused for its address gives 0x83, 2.
struct ExceptionCase {
  const char* name;
  Bytes request;
  Bytes expected;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of the type;
// failures then show the case's name instead of raw bytes.
void PrintTo(const ExceptionCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const ExceptionCase kExceptions[] = {
  {"read_exception_status",   {0x07},                                {0x87, 1}},
  {"mask_write_register",     {0x16, 0x00, 0x28, 0xFF, 0xFF, 0x00, 0x00}, {0x96, 1}},
  {"discrete_input_200",      {0x02, 0x00, 0xC8, 0x00, 0x01},        {0x82, 2}},
  {"input_register_300",      {0x04, 0x01, 0x2C, 0x00, 0x01},        {0x84, 2}},
  {"write_coil_200_of_two",   {0x0F, 0x00, 0xC7, 0x00, 0x02, 0x01, 0x03}, {0x8F, 2}},
  {"coils_byte_count_off",    {0x0F, 0x00, 0xB0, 0x00, 0x02, 0x02, 0x03, 0x00}, {0x8F, 3}},
  {"coils_2000_quantity",     {0x0F, 0x00, 0x00, 0x07, 0xD0, 0x01, 0x00}, {0x8F, 3}},
  {"coil_200_outside",        {0x01, 0x00, 0xC8, 0x00, 0x01},        {0x81, 2}},
  {"coils_running_past_199",  {0x01, 0x00, 0xC7, 0x00, 0x02},        {0x81, 2}},
  {"register_300_outside",    {0x03, 0x01, 0x2C, 0x00, 0x01},        {0x83, 2}},
  {"registers_695_to_696",    {0x03, 0x02, 0xB7, 0x00, 0x02},        {0x83, 2}},
  {"register_16901_outside",  {0x03, 0x42, 0x05, 0x00, 0x01},        {0x83, 2}},
  {"read_126_registers",      {0x03, 0x00, 0x00, 0x00, 0x7E},        {0x83, 3}},
  {"coil_value_1234",         {0x05, 0x00, 0xB0, 0x12, 0x34},        {0x85, 3}},
  {"write_register_724",      {0x06, 0x02, 0xD4, 0x00, 0x01},        {0x86, 2}},
  {"multiple_byte_count_off", {0x10, 0x00, 0x27, 0x00, 0x01, 0x03, 0x00, 0x01, 0x00}, {0x90, 3}},
};
// clang-format on

class Exceptions : public ::testing::TestWithParam<ExceptionCase> {};

// Each case gets a fresh unit, so the order of the table does not matter. Code 1 answers an
// unsupported function, 2 an address outside the map and 3 a bad quantity, byte count or value. A
// run is refused whole when part of it lies outside: 0x00C7 with quantity 2 asks for coils 199 and
// 200, and 200 is not there.
TEST_P(Exceptions, AnswerWithTheirCode) {
  UnitModel unit;
  EXPECT_EQ(answer(unit, GetParam().request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Unit, Exceptions, ::testing::ValuesIn(kExceptions), kv::test::CaseName());

TEST(Unit, ReadsItsMapIncludingTheFarRuns) {
  UnitModel unit;
  // Registers 700..701: indoor 23.5 °C and 50.0 % in tenths, most significant byte first.
  EXPECT_EQ(answer(unit, {0x03, 0x02, 0xBC, 0x00, 0x02}), (Bytes{0x03, 4, 0x00, 235, 0x01, 0xF4}));
  // 0x4203 is 16899, so this reads 16899 and 16900, the last registers before 16901, which the
  // exception table expects to be refused.
  EXPECT_EQ(answer(unit, {0x03, 0x42, 0x03, 0x00, 0x02}), (Bytes{0x03, 4, 0, 0, 0, 0}));
  // Coils 16..18: only 17 (filter clogged) set.
  EXPECT_EQ(answer(unit, {0x01, 0x00, 0x10, 0x00, 0x03}), (Bytes{0x01, 1, 0x02}));
}

// Functions 4 and 2 are sent the addresses that 3 and 1 read above, and must return the same data
// bytes under their own function code.
TEST(Unit, DiscreteInputsAndInputRegistersReadTheSameMap) {
  UnitModel unit;
  EXPECT_EQ(answer(unit, {0x04, 0x02, 0xBC, 0x00, 0x02}), (Bytes{0x04, 4, 0x00, 235, 0x01, 0xF4}));
  EXPECT_EQ(answer(unit, {0x02, 0x00, 0x10, 0x00, 0x03}), (Bytes{0x02, 1, 0x02}));
}

// The data byte 0x06 is binary 110: its lowest bit, 0, goes to coil 176 and the next two, both 1,
// to 177 and 178. The answer repeats the start and the quantity but not the data.
TEST(Unit, WritesSeveralCoilsAsSingleWritesWould) {
  UnitModel unit;
  // Coils 176..178: the unit off (176), 177 and 178 on; bits least significant first.
  EXPECT_EQ(answer(unit, {0x0F, 0x00, 0xB0, 0x00, 0x03, 0x01, 0x06}),
            (Bytes{0x0F, 0x00, 0xB0, 0x00, 0x03}));
  EXPECT_FALSE(unit.coil(176));
  EXPECT_TRUE(unit.coil(177));
  EXPECT_TRUE(unit.coil(178));
  EXPECT_FALSE(unit.coil(128)) << "the run indication follows coil 176";
  EXPECT_EQ(unit.holding_register(276), 0);
  // This asks for coil 176 on, and the altered echo reports quantity 2 instead of 1. The coil is
  // still off from the write above, so a write that took effect would show.
  EXPECT_EQ(answer(unit, {0x0F, 0x00, 0xB0, 0x00, 0x01, 0x01, 0x01}, Echo::other_value),
            (Bytes{0x0F, 0x00, 0xB0, 0x00, 0x02}));
  EXPECT_FALSE(unit.coil(176)) << "a refused write changes nothing";
}

// On the wire a single coil is 0x0000 for off and 0xFF00 for on. Coil 128 and register 276 are not
// written here; they have to follow coil 176 in both directions.
TEST(Unit, SwitchingTheUnitMovesItsRunningState) {
  UnitModel unit;
  EXPECT_EQ(answer(unit, {0x05, 0x00, 0xB0, 0x00, 0x00}), (Bytes{0x05, 0x00, 0xB0, 0x00, 0x00}));
  EXPECT_FALSE(unit.coil(176));
  EXPECT_FALSE(unit.coil(128));
  EXPECT_EQ(unit.holding_register(276), 0);
  answer(unit, {0x05, 0x00, 0xB0, 0xFF, 0x00});
  EXPECT_TRUE(unit.coil(128));
  EXPECT_EQ(unit.holding_register(276), 1);
}

// What the echo alters depends on the function: a coil's value is flipped, a single register's
// value goes from 0x00F0 to 0x00F1, and a multiple write's quantity from 2 to 3.
TEST(Unit, ARefusedWriteEchoesAnotherValueAndChangesNothing) {
  UnitModel unit;
  EXPECT_EQ(answer(unit, {0x05, 0x00, 0xB0, 0x00, 0x00}, Echo::other_value),
            (Bytes{0x05, 0x00, 0xB0, 0xFF, 0x00}));
  EXPECT_TRUE(unit.coil(176));
  EXPECT_EQ(answer(unit, {0x06, 0x00, 0x28, 0x00, 0xF0}, Echo::other_value),
            (Bytes{0x06, 0x00, 0x28, 0x00, 0xF1}));
  // The request asked for 0x00F0, which is 240; the register keeps its initial 230.
  EXPECT_EQ(unit.holding_register(40), 230);
  EXPECT_EQ(
      answer(unit, {0x10, 0x00, 0x27, 0x00, 0x02, 0x04, 0x01, 0xF4, 0x00, 0xF0}, Echo::other_value),
      (Bytes{0x10, 0x00, 0x27, 0x00, 0x03}));
  EXPECT_EQ(unit.holding_register(39), 500);
}

// A request matches when its run covers the address: 696 with quantity 4 ends at 699 and misses
// 700, while 690 with quantity 11 ends exactly on it. The two drops use up the limit, so the last
// request passes although it matches; the first, which missed, did not count.
TEST(Faults, LimitAndAddressChooseTheRequestsThatMisbehave) {
  FaultOptions options;
  options.drop = 1;
  options.address = 700;
  options.limit = 2;
  FaultPlan plan(options);
  EXPECT_EQ(plan.decide({3, 696, 4}, 1).fault, Fault::none);
  EXPECT_EQ(plan.decide({3, 700, 8}, 1).fault, Fault::drop);
  EXPECT_EQ(plan.decide({3, 690, 11}, 1).fault, Fault::drop);
  EXPECT_EQ(plan.decide({3, 700, 8}, 1).fault, Fault::none);
}

// Both plans are asked the same requests in step, because equal seeds promise equal draws only for
// equal sequences.
TEST(Faults, SharesDrawAboutTheirProportionAndRepeatWithTheSeed) {
  FaultOptions options;
  options.corrupt = 0.25;
  options.seed = 7;
  FaultPlan first(options);
  FaultPlan second(options);
  int corrupted = 0;
  for (int i = 0; i < 4000; ++i) {
    const Fault fault = first.decide({3, 0, 8}, 1).fault;
    EXPECT_EQ(fault, second.decide({3, 0, 8}, 1).fault);
    corrupted += fault == Fault::corrupt;
  }
  // A quarter of 4000 is 1000. The standard deviation is about 27, so a margin of 200 leaves room
  // for another seed or generator while still catching a wrong share.
  EXPECT_GT(corrupted, 800);
  EXPECT_LT(corrupted, 1200);
}

// A share of 1 hits each request the fault applies to, so the read passes because of its function
// code and not by luck.
TEST(Faults, AWrongEchoOnlyHitsWrites) {
  FaultOptions options;
  options.wrong_echo = 1;
  FaultPlan plan(options);
  EXPECT_EQ(plan.decide({3, 0, 8}, 1).fault, Fault::none);
  EXPECT_EQ(plan.decide({6, 40, 1}, 1).fault, Fault::wrong_echo);
}

// Each share is valid alone, but together they may not exceed 1: 0.6 and 0.6 make 1.2 and give a
// reason, while 0.6 and 0.4 make exactly 1 and are accepted. A null result means the options are
// valid.
TEST(Faults, OptionsOutOfRangeAreNamed) {
  FaultOptions options;
  options.drop = 0.6;
  options.corrupt = 0.6;
  EXPECT_NE(FaultPlan::invalid_reason(options), nullptr);
  options.corrupt = 0.4;
  EXPECT_EQ(FaultPlan::invalid_reason(options), nullptr);
}

}  // namespace
}  // namespace kv::sim
