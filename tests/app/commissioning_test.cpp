// The commissioning commands as a newcomer runs them against the simulator: raw reads and
// writes checked against Debian's mbpoll, probe, scan, the frame trace, watch under tmux, the
// per-cycle lines and --version.
#include <sys/stat.h>
#include <unistd.h>

// g++ 12 warns of an uninitialised std::function inside <regex> when it inlines with the
// sanitizers (a false alarm of its own headers); it is not about this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/app/app_fixture.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/host/tmux_session.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// A fixed path, not a search of PATH. The tests that compare with mbpoll check for it first and
// skip where it is missing.
constexpr const char* kMbpoll = "/usr/bin/mbpoll";
// What scan prints after a miss, as a newcomer reads it.
constexpr const char* kWhatToCheck =
    "check: the line speed and parity against the unit's own communication settings (--bauds, "
    "--parities), the A/B wiring (swap A and B), the termination (120 ohm at both ends of the "
    "line, none between), the address range (--slaves)\n";
// And over a gateway, which sets the serial line's speed and parity itself.
constexpr const char* kWhatToCheckBehindAGateway =
    "check: the gateway's serial side against the unit's own communication settings (line "
    "speed and parity, set in the gateway itself), the A/B wiring between gateway and units "
    "(swap A and B), the termination (120 ohm at both ends of the line, none between), the "
    "address range (--slaves: the unit identifiers the gateway passes on), and --timeout-ms "
    "for a gateway that answers late\n";

// X_OK asks whether this user may execute the file, so a file that exists without that permission
// counts as not installed.
bool installed(const char* program) {
  return access(program, X_OK) == 0;
}

// mbpoll on the simulator's line: slave 1, 9600 8N1, addresses from 0 (mbpoll's -0; without
// it, `from_one`, mbpoll counts them from 1), one poll. With `write`, the value is written
// instead.
ProcessResult mbpoll(const std::string& port, const std::vector<std::string>& options,
                     const std::string& write = "", bool from_one = false) {
  // The simulator must be at its default slave and speed for this to reach it, since slave 1 and
  // 9600 are fixed here. Callers choose just the table, the address and the count through the
  // options.
  std::vector<std::string> command{kMbpoll, "-m", "rtu", "-b", "9600", "-P", "none", "-a", "1"};
  if (!from_one) command.push_back("-0");
  command.insert(command.end(), {"-1", "-q"});
  command.insert(command.end(), options.begin(), options.end());
  // The port and the value are positional: the port comes after the options, and a value after the
  // port turns the poll into a write.
  command.push_back(port);
  if (!write.empty()) command.push_back(write);
  return run(command, 30s);
}

// The values of mbpoll's "[ADDR]: VALUE" lines, by address.
std::map<int, long> mbpoll_values(const std::string& out) {
  std::map<int, long> values;
  // The pattern is searched for across the whole output, so headings are passed over and anything
  // after the number is ignored. Output without such a line gives an empty map, which is why the
  // tests also check known values.
  const std::regex line(R"(\[(\d+)\]:\s+(-?\d+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    values[std::stoi((*it)[1])] = std::stol((*it)[2]);
  }
  return values;
}

// The "ADDR VALUE HEX" rows of kvhost read, by address.
std::map<int, long> read_values(const std::string& out) {
  std::map<int, long> values;
  // The whole row has to match, hex column included, so headings drop out. Only unsigned decimals
  // are taken here; negative numbers, floats and hex values go through read_texts.
  const std::regex row(R"((\d+)\s+(\d+)\s+0x[0-9A-F]+)");
  for (const std::string& text : lines_of(out)) {
    std::smatch match;
    if (std::regex_match(text, match, row)) values[std::stoi(match[1])] = std::stol(match[2]);
  }
  return values;
}

// Each access is checked by a second, independent program. If kvhost counted addresses or ordered
// bytes wrongly in both its reads and its writes, reading back with kvhost alone would still look
// right.
TEST(RawAccess, ReadAndWriteAgreeWithMbpoll) {
  if (!installed(kMbpoll)) GTEST_SKIP() << "mbpoll is not installed (scripts/deps.sh)";
  SimulatorProcess simulator;
  // The arguments are taken by value so that the port and the timeout can be appended to this
  // copy.
  const auto kv = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--port", simulator.port, "--timeout-ms", "3000"});
    return run(kvhost(arguments));
  };

  // The set points 230 and 500 and their neighbours, both ways.
  const ProcessResult registers = kv({"read", "registers", "38", "4"});
  ASSERT_EQ(registers.status, 0) << registers.err;
  const ProcessResult reference = mbpoll(simulator.port, {"-t", "4", "-r", "38", "-c", "4"});
  ASSERT_EQ(reference.status, 0) << reference.err << reference.out;
  // The maps compare addresses as well as values.
  EXPECT_EQ(read_values(registers.out), mbpoll_values(reference.out)) << registers.out;
  // The comparison above would also hold for two empty maps, so known values are checked too.
  // Indexing a missing address gives 0 and fails the check without throwing.
  EXPECT_EQ(read_values(registers.out)[40], 230);
  EXPECT_EQ(read_values(registers.out)[39], 500);
  // kvhost's addresses start at 0, as on the wire: mbpoll's -0. mbpoll's own count starts at
  // 1: its -r 701 is kvhost's 700.
  const ProcessResult indoor = kv({"read", "registers", "700", "4"});
  ASSERT_EQ(indoor.status, 0) << indoor.err;
  EXPECT_EQ(read_values(indoor.out),
            mbpoll_values(mbpoll(simulator.port, {"-t", "4", "-r", "700", "-c", "4"}).out));
  const std::map<int, long> counted_from_one =
      mbpoll_values(mbpoll(simulator.port, {"-t", "4", "-r", "701", "-c", "4"}, "", true).out);
  // The size is asserted first because at() throws on a missing address, which would end the test
  // with less to go on.
  ASSERT_EQ(counted_from_one.size(), 4u);
  EXPECT_EQ(counted_from_one.at(701), read_values(indoor.out)[700]);
  EXPECT_EQ(counted_from_one.at(701), 235) << "the simulated indoor temperature, 23.5 °C";

  // Coils are compared in the same way; mbpoll's -t 0 selects coils, where -t 4 above selects
  // holding registers.
  const ProcessResult coils = kv({"read", "coils", "176", "3"});
  ASSERT_EQ(coils.status, 0) << coils.err;
  const ProcessResult coil_reference = mbpoll(simulator.port, {"-t", "0", "-r", "176", "-c", "3"});
  EXPECT_EQ(read_values(coils.out), mbpoll_values(coil_reference.out)) << coils.out;
  EXPECT_EQ(read_values(coils.out)[176], 1) << "the simulated unit runs";

  // kvhost writes, mbpoll reads; mbpoll writes, kvhost reads.
  const ProcessResult written = kv({"write", "register", "60", "1234"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "confirmed\n");
  EXPECT_EQ(mbpoll_values(mbpoll(simulator.port, {"-t", "4", "-r", "60", "-c", "1"}).out)[60],
            1234);
  ASSERT_EQ(mbpoll(simulator.port, {"-t", "4", "-r", "61"}, "4321").status, 0);
  EXPECT_EQ(read_values(kv({"read", "registers", "61", "1"}).out)[61], 4321);
  // The coil goes through a write of its own kind, and mbpoll again tells whether it arrived.
  EXPECT_EQ(kv({"write", "coil", "177", "1"}).status, 0);
  EXPECT_EQ(mbpoll_values(mbpoll(simulator.port, {"-t", "0", "-r", "177", "-c", "1"}).out)[177], 1);

  // A set point in tenths of a degree, as the unit keeps it.
  const ProcessResult tenths = run(with_plugin(
      {"command", "--port", simulator.port, "--timeout-ms", "3000", "temperature", "23.5"}));
  EXPECT_EQ(tenths.status, 0) << tenths.err;
  // The command takes 23.5 and the register must hold 235. The start value was 230, so an
  // unchanged register is noticed.
  EXPECT_EQ(mbpoll_values(mbpoll(simulator.port, {"-t", "4", "-r", "40", "-c", "1"}).out)[40], 235);
}

// The "[ADDR]: VALUE" lines of mbpoll and the "ADDR VALUE HEX" rows of kvhost read, as text:
// floats and hex compared as both print them.
std::map<int, std::string> mbpoll_texts(const std::string& out) {
  // Values stay text here, so that "0x0007", "23.5" and "-100000" are compared as printed. Turning
  // them into numbers would hide a difference in form, such as lost leading zeros.
  std::map<int, std::string> values;
  const std::regex line(R"(\[(\d+)\]:\s+(\S+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    values[std::stoi((*it)[1])] = (*it)[2];
  }
  return values;
}

std::map<int, std::string> read_texts(const std::string& out) {
  std::map<int, std::string> values;
  // The middle column may be anything without spaces, but the closing hex column is still
  // required, which keeps headings out.
  const std::regex row(R"((\d+)\s+(\S+)\s+0x[0-9A-F]+)");
  for (const std::string& text : lines_of(out)) {
    std::smatch match;
    if (std::regex_match(text, match, row)) values[std::stoi(match[1])] = match[2];
  }
  return values;
}

// The two argument lists ask for the same data in each program's own terms. The expected values
// stand beside them because two programs could agree and both be wrong, or both print nothing.
struct TypedRead {
  const char* name;
  std::vector<std::string> kvhost;  // after "read"
  std::vector<std::string> mbpoll;
  std::map<int, std::string> expected;  // the simulator's documented state after the writes
};

// The writes come first and the reads depend on them: the rows for registers 60 to 66 and coils
// 177 to 179 expect exactly what was written. The rows for input registers and discrete inputs
// read the simulator's own starting state.
TEST(RawAccess, TablesTypesAndOrdersAgreeWithMbpoll) {
  if (!installed(kMbpoll)) GTEST_SKIP() << "mbpoll is not installed (scripts/deps.sh)";
  SimulatorProcess simulator;
  const auto kv = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--port", simulator.port, "--timeout-ms", "1000"});
    return run(kvhost(arguments));
  };
  // Functions 16 and 15 from kvhost: a float, an int32 in the other word order, a negative
  // int16, three coils.
  for (const std::vector<std::string>& write : std::vector<std::vector<std::string>>{
           {"write", "registers", "60", "23.5", "--type", "float32"},
           {"write", "registers", "62", "-100000", "--type", "int32", "--order", "CDAB"},
           {"write", "registers", "64", "-5", "7", "--type", "int16"},
           {"write", "registers", "66", "0xBEEF", "--type", "hex"},
           {"write", "coils", "177", "1", "0", "1"},
       }) {
    // The writes lie side by side without overlap: the float in 60 and 61, the int32 in 62 and 63,
    // -5 in 64, 7 in 65, 0xBEEF in 66. With order CDAB the low word goes first: -100000 is
    // 0xFFFE7960, so register 62 holds 0x7960 and 63 holds 0xFFFE. mbpoll reads 32-bit values that
    // way unless -B is given.
    const ProcessResult written = kv(write);
    EXPECT_EQ(written.status, 0) << ::testing::PrintToString(write) << written.err;
    EXPECT_EQ(written.out, "confirmed\n");
  }
  // clang-format off
  const TypedRead kReads[] = {
    {"input_registers", {"input-registers", "700", "2"}, {"-t", "3", "-r", "700", "-c", "2"},
     {{700, "235"}, {701, "500"}}},
    {"discrete_inputs", {"discrete-inputs", "16", "3"}, {"-t", "1", "-r", "16", "-c", "3"},
     {{16, "0"}, {17, "1"}, {18, "0"}}},
    {"coils_written",   {"coils", "177", "3"},          {"-t", "0", "-r", "177", "-c", "3"},
     {{177, "1"}, {178, "0"}, {179, "1"}}},
    {"float_abcd",      {"registers", "60", "1", "--type", "float32"},
     {"-t", "4:float", "-B", "-r", "60", "-c", "1"}, {{60, "23.5"}}},
    {"int32_cdab",      {"registers", "62", "1", "--type", "int32", "--order", "CDAB"},
     {"-t", "4:int", "-r", "62", "-c", "1"}, {{62, "-100000"}}},
    {"int32_abcd",      {"input-registers", "700", "1", "--type", "int32"},
     {"-t", "3:int", "-B", "-r", "700", "-c", "1"}, {{700, "15401460"}}},
    {"hex",             {"registers", "65", "2", "--type", "hex"},
     {"-t", "4:hex", "-r", "65", "-c", "2"}, {{65, "0x0007"}, {66, "0xBEEF"}}},
  };
  // clang-format on
  for (const TypedRead& read : kReads) {
    // kvhost's part of the row follows the word "read"; the lambda then adds the port.
    std::vector<std::string> arguments{"read"};
    arguments.insert(arguments.end(), read.kvhost.begin(), read.kvhost.end());
    const ProcessResult ours = kv(arguments);
    ASSERT_EQ(ours.status, 0) << read.name << ours.err;
    const ProcessResult reference = mbpoll(simulator.port, read.mbpoll);
    ASSERT_EQ(reference.status, 0) << read.name << reference.err << reference.out;
    EXPECT_EQ(read_texts(ours.out), mbpoll_texts(reference.out)) << read.name << ours.out;
    // The row int32_abcd shows how two registers make one value: 235 and 500 give 235 * 65536 +
    // 500 = 15401460, with the high word first.
    EXPECT_EQ(read_texts(ours.out), read.expected) << read.name << ours.out;
  }
  // uint16, the default, and int16 of the same register; a uint32 across two.
  EXPECT_EQ(read_texts(kv({"read", "registers", "64", "1"}).out)[64], "65531");
  // The register holds 0xFFFB, which is 65531 unsigned and -5 signed; the type changes how it is
  // shown, not what is read.
  EXPECT_EQ(read_texts(kv({"read", "registers", "64", "1", "--type", "int16"}).out)[64], "-5");
  // The count is one of values, not registers: a single uint32 takes both 64 and 65.
  EXPECT_EQ(
      read_texts(
          kv({"read", "registers", "64", "1", "--type", "uint32", "--order", "DCBA"}).out)[64],
      "117505023");  // FF FB 00 07 read as D C B A: 0x0700FBFF
  // The byte-swapped orders, written one way and read the other.
  EXPECT_EQ(kv({"write", "registers", "68", "1.5", "--type", "float32", "--order", "BADC"}).status,
            0);
  // BADC swaps the two bytes within each word and leaves the words in place, so 3F C0 00 00
  // becomes C0 3F 00 00. Reading the registers as plain hex shows the order on the wire, which a
  // read with the same --order would undo.
  EXPECT_EQ(read_texts(kv({"read", "registers", "68", "2", "--type", "hex"}).out),
            (std::map<int, std::string>{{68, "0xC03F"}, {69, "0x0000"}}))
      << "1.5 is 0x3FC00000";
}

// An exception is a definite answer from the unit, so it has its own exit status, 4, and scripts
// can tell it from silence. The rows take in reads and writes, registers and coils.
TEST(RawAccess, AnExceptionIsNamedAtOnceAndExitsFour) {
  SimulatorProcess simulator;
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"write", "register", "5000", "1"},
           {"read", "registers", "5000", "1"},
           {"read", "input-registers", "300", "2"},
           {"write", "coils", "199", "1", "1"},
       }) {
    std::vector<std::string> line = arguments;
    // Three retries are allowed on purpose: the "1 attempt" expected below shows that none of them
    // was spent on an exception.
    line.insert(line.end(), {"--port", simulator.port, "--timeout-ms", "1000", "--retries", "3"});
    const ProcessResult result = run(kvhost(line));
    EXPECT_EQ(result.status, 4) << ::testing::PrintToString(arguments) << result.err;
    // Standard output carries the short result alone; the longer line, with the count of attempts,
    // goes to standard error.
    EXPECT_EQ(result.out, "exception 2 (illegal data address)\n");
    EXPECT_NE(result.err.find(": answered with exception 2 (illegal data address), 1 attempt\n"),
              std::string::npos)
        << result.err;
  }
}

// The refusals follow from the protocol and the types. One read carries at most 125 registers or
// 2000 coils, so 63 floats, which need 126 registers, are too many. An address and its count may
// not run past 65535, and an int32 at 65535 would. A value has to fit its type: 1e39 is beyond a
// float, whose largest is about 3.4e38. A type or an order is refused where it has no meaning,
// such as for coils or for a single 16-bit register.
TEST(RawAccess, RefusesWhatTheProtocolCannotCarry) {
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"read", "registers", "0", "126"},
           {"read", "coils", "0", "2001"},
           {"read", "registers", "65535", "2"},
           {"read", "holding", "0", "1"},
           {"write", "coil", "176", "2"},
           {"write", "register", "70000", "1"},
           {"write", "register", "1", "65536"},
           {"write", "registers", "60", "70000"},
           {"write", "registers", "60", "-32769", "--type", "int16"},
           {"write", "registers", "60", "4294967296", "--type", "uint32"},
           {"write", "registers", "60", "-1", "--type", "uint32"},
           {"write", "registers", "60", "2147483648", "--type", "int32"},
           {"write", "registers", "60", "nan", "--type", "float32"},
           {"write", "registers", "60", "1e39", "--type", "float32"},
           {"write", "registers", "60", "0x10000", "--type", "hex"},
           {"write", "registers", "60", "12abc"},
           {"write", "register", "60", "1", "--type", "int32"},
           {"write", "register", "60", "1", "2"},
           {"write", "registers", "65535", "1", "--type", "int32"},
           {"write", "coils", "0", "1", "2"},
           {"write", "coil", "0", "1", "--type", "int16"},
           {"read", "coils", "0", "1", "--type", "int16"},
           {"read", "discrete-inputs", "0", "1", "--order", "CDAB"},
           {"read", "registers", "0", "1", "--order", "CDAB"},
           {"read", "input-registers", "0", "63", "--type", "float32"},
           {"read", "registers", "0", "1", "--type", "int64"},
           {"read", "registers", "0", "1", "--type", "int32", "--order", "ACBD"},
       }) {
    std::vector<std::string> line = arguments;
    // A port that cannot be opened: the fault must be found before it is tried.
    line.insert(line.end(), {"--port", "/nonexistent/ttyUSB9"});
    const ProcessResult result = run(kvhost(line));
    // Status 2 stands for a mistake in the command line, as opposed to 4 for an exception from the
    // unit.
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments);
    // One line only: the refusal must not be followed by a second message about the port.
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    // The port's name would appear if opening it had been tried, so its absence shows that the
    // arguments were checked first.
    EXPECT_EQ(result.err.find("ttyUSB9"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(Probe, NamesTheOneBlockAnsweredWithAnException) {
  // The exception is tied to address 700, so just the block that begins there is answered with it
  // and the others must come through.
  SimulatorProcess simulator(
      {"--exception", "1", "--exception-code", "2", "--fault-address", "700"});
  const ProcessResult result =
      run(with_plugin({"probe", "--port", simulator.port, "--timeout-ms", "3000"}));
  // The exit status sums up the probe: 0 when every block answered, 4 here for a block answered
  // with an exception, 1 below for a block that stayed silent, and 3 in a later test where nothing
  // came back at all.
  EXPECT_EQ(result.status, 4) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 50u) << result.out;  // a heading, 48 blocks, the verdict
  int answered = 0;
  // The loop leaves out the heading and the verdict. The verdict contains " answered" as well, so
  // counting it would give 48.
  for (std::size_t i = 1; i <= 48; ++i) {
    if (lines[i].find(" answered") != std::string::npos) ++answered;
  }
  EXPECT_EQ(answered, 47);
  // The steps run from 11 to 58, so a step's row is its number less 10: step 23 is in row 13.
  EXPECT_TRUE(std::regex_match(lines[13], std::regex(R"(23\s+holding registers\s+700\.\.707\s+)"
                                                     R"(exception 2 \(illegal data address\))")))
      << lines[13];
  EXPECT_EQ(lines.back(),
            "47 of 48 blocks answered; not answered: step 23 (holding registers 700..707)");

  // This time the block at 800 is silent. With no retries and a short timeout it costs a single
  // wait of 300 ms.
  SimulatorProcess silent_block({"--drop", "1", "--fault-address", "800"});
  const ProcessResult dropped = run(
      with_plugin({"probe", "--port", silent_block.port, "--timeout-ms", "300", "--retries", "0"}));
  EXPECT_EQ(dropped.status, 1) << dropped.err;
  const std::vector<std::string> rows = lines_of(dropped.out);
  ASSERT_EQ(rows.size(), 50u) << dropped.out;
  // The timeout is repeated in the row, so a reader can tell a unit that is slow from one that is
  // absent. Step 28 is in row 18.
  EXPECT_TRUE(std::regex_match(rows[18], std::regex(R"(28\s+holding registers\s+800\.\.805\s+)"
                                                    R"(no answer \(no complete answer within )"
                                                    R"(300 ms\))")))
      << rows[18];
}

TEST(Probe, EveryBlockAnsweredExitsZero) {
  SimulatorProcess simulator;
  const ProcessResult result =
      run(with_plugin({"probe", "--port", simulator.port, "--timeout-ms", "3000"}));
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 50u);
  // The first and last rows are checked, which pins both ends of the chain: step 11 and step 58.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(11\s+coils\s+128\.\.143\s+answered)")))
      << lines[1];
  EXPECT_TRUE(
      std::regex_match(lines[48], std::regex(R"(58\s+holding registers\s+276\.\.279\s+answered)")))
      << lines[48];
  // rfind from position 0 tests a prefix, so whatever follows the count on this line is left open.
  EXPECT_EQ(lines.back().rfind("48 of 48 blocks answered", 0), 0u) << lines.back();
}

// Scan's output is compared whole and not searched, so an extra line, a slave found twice or a
// changed order fails. Slaves are listed in the order of the range.
TEST(Scan, FindsExactlyTheSimulatorsSlaves) {
  const std::string unit =
      ": answers, looks like this unit (the first 4 blocks of the polling "
      "chain answer)\n";
  SimulatorProcess one({"--slave", "5"});
  // The range goes past the unit on both sides, so the scan has to carry on after silent addresses
  // and also after the first hit.
  const ProcessResult result = run(with_plugin({"scan", "--port", one.port, "--slaves", "1-8"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "slave 5" + unit + "found 1 slave in 1-8: 5\n");

  const ProcessResult none = run(with_plugin({"scan", "--port", one.port, "--slaves", "1-3"}));
  // Finding nobody has its own status, 3, and only then does the list of things to check follow.
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.out, "found 0 slaves in 1-3\n" + std::string(kWhatToCheck));

  SimulatorProcess three({"--slaves", "2,4,7"});
  const ProcessResult found = run(with_plugin({"scan", "--port", three.port, "--slaves", "1-9"}));
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_EQ(found.out, "slave 2" + unit + "slave 4" + unit + "slave 7" + unit +
                           "found 3 slaves in 1-9: 2, 4, 7\n");

  // A slave that answers every read with an exception is there, but is not this unit.
  SimulatorProcess other(
      {"--slaves", "1,2", "--fault-slave", "2", "--exception", "1", "--exception-code", "1"});
  // Slave 3 is silent while slave 2 refuses everything, so the three kinds of address are seen in
  // one scan. The refusing slave still counts among the two found and leaves the status at 0,
  // because something is there to talk to.
  const ProcessResult mixed = run(with_plugin({"scan", "--port", other.port, "--slaves", "1-3"}));
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  EXPECT_EQ(mixed.out, "slave 1" + unit +
                           "slave 2: answers, not this unit (step 11, coils 128..143: answered "
                           "with exception 1 (illegal function))\nfound 2 slaves in 1-3: 1, 2\n");
}

TEST(Scan, TriesEachSpeedAndParityInTurnAndNamesTheOneThatAnswers) {
  // Units at 19200 baud: a master at another speed reads noise (the simulator on a
  // pseudo-terminal answers only at the speed it is given).
  SimulatorProcess line({"--slaves", "2,5", "--baud", "19200"});
  // Four combinations are tried, two speeds by two parities, and the units must appear under 19200
  // 8N1 alone. A slave reported under a second combination would add lines and fail the
  // comparison.
  const ProcessResult found = run(with_plugin({"scan", "--port", line.port, "--slaves", "1-6",
                                               "--bauds", "9600,19200", "--parities", "N,E"}));
  EXPECT_EQ(found.status, 0) << found.err;
  const std::string unit =
      ": answers, looks like this unit (the first 4 blocks of the polling chain answer)\n";
  EXPECT_EQ(found.out, "slave 2 at 19200 8N1" + unit + "slave 5 at 19200 8N1" + unit +
                           "found 2 slaves in 1-6 at 19200 8N1: 2, 5\n");

  // The right speed is left out, so each combination misses. The summary lists them in the order
  // tried: every parity at one speed before the next speed.
  const ProcessResult missed = run(with_plugin({"scan", "--port", line.port, "--slaves", "1-3",
                                                "--bauds", "9600,38400", "--parities", "E,O"}));
  EXPECT_EQ(missed.status, 3) << missed.err;
  EXPECT_EQ(missed.out, "found 0 slaves in 1-3 at 9600 8E1, 9600 8O1, 38400 8E1, 38400 8O1\n" +
                            std::string(kWhatToCheck));

  // Behind a gateway, no word of --bauds or --parities, which a gateway does not take.
  TcpSimulatorProcess gateway_units({"--slaves", "5"});
  // The address used below needs a real port, so the test stops here if the simulator did not get
  // one.
  ASSERT_GT(gateway_units.port, 0);
  // The unit is slave 5 and the range ends at 3, so nothing is found although the gateway itself
  // takes the connection. The advice has to differ from that for a serial line.
  const ProcessResult behind = run(with_plugin(
      {"scan", "--tcp", gateway_units.address, "--slaves", "1-3", "--timeout-ms", "100"}));
  EXPECT_EQ(behind.status, 3) << behind.err;
  EXPECT_EQ(behind.out, "found 0 slaves in 1-3\n" + std::string(kWhatToCheckBehindAGateway));

  // Serial options over TCP are a mistake in the command line and exit with 2. The message is
  // about the options and not about the connection.
  const ProcessResult gateway =
      run(with_plugin({"scan", "--tcp", "127.0.0.1:1", "--bauds", "9600,19200"}));
  EXPECT_EQ(gateway.status, 2);
  EXPECT_NE(gateway.err.find("--bauds and --parities are for a serial line"), std::string::npos)
      << gateway.err;
}

// The text is split first, so ^ and $ in a pattern mean the ends of one line, and a line counts
// once however often the pattern occurs in it.
int count_lines(const std::string& text, const std::regex& pattern) {
  int count = 0;
  for (const std::string& line : lines_of(text)) count += std::regex_search(line, pattern) ? 1 : 0;
  return count;
}

TEST(Trace, OneCycleIs48RequestsAnd48Answers) {
  SimulatorProcess simulator;
  const ProcessResult result = run(with_plugin(
      {"poll", "--port", simulator.port, "--cycles", "1", "--timeout-ms", "3000", "--trace"}));
  ASSERT_EQ(result.status, 0) << result.err;
  // Two spaces part the bytes from the description. The pattern asks for them so that the hex
  // pairs cannot run into the text.
  EXPECT_EQ(count_lines(result.err, std::regex(R"(^\d\d:\d\d:\d\d\.\d\d\d sent( [0-9A-F]{2})+  )")),
            48);
  // The line has to end in "answer", so an answer with a bad CRC, which has more words behind it,
  // would not be counted.
  EXPECT_EQ(count_lines(result.err,
                        std::regex(R"(^\d\d:\d\d:\d\d\.\d\d\d recv( [0-9A-F]{2})+  answer$)")),
            48);
  // The first request, read coils 128..143 of slave 1, with its CRC.
  EXPECT_NE(result.err.find(" sent 01 01 00 80 00 10 3C 2E  coils 128..143\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find("sent"), std::string::npos) << "the trace stays off standard output";
}

TEST(Trace, ShowsTheBadCrcAndTheRetry) {
  // The fault limit of 1 spoils one answer only, so the single retry is sure to get a good one.
  SimulatorProcess simulator({"--corrupt", "1", "--fault-address", "700", "--fault-limit", "1"});
  const ProcessResult result =
      run(with_plugin({"poll", "--port", simulator.port, "--cycles", "1", "--timeout-ms", "3000",
                       "--retries", "1", "--trace"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.err);
  // The number of lines stands for "not found": the assertion after the loop then fails before any
  // line is used as an index.
  std::size_t bad = lines.size();
  // The answer to holding registers 700..707 as it came: slave 1, function 3, 16 bytes, a CRC.
  const std::regex bad_crc(R"( recv 01 03 10( [0-9A-F]{2}){18}  answer with a bad CRC$)");
  // The position of the bad answer is needed, not just its presence, since the lines before and
  // after it are checked for the request and its repetition.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (std::regex_search(lines[i], bad_crc)) bad = i;
  }
  ASSERT_LT(bad + 1, lines.size()) << result.err;
  // 02 BC is 700 and 00 08 the count of 8. The line after the bad answer must hold the same
  // request again, and only there is it marked as a retry.
  EXPECT_NE(lines[bad - 1].find(" sent 01 03 02 BC 00 08 "), std::string::npos) << lines[bad - 1];
  EXPECT_NE(lines[bad + 1].find(" sent 01 03 02 BC 00 08 "), std::string::npos) << lines[bad + 1];
  EXPECT_NE(lines[bad + 1].find("holding registers 700..707 (retry 1)"), std::string::npos)
      << lines[bad + 1];
  EXPECT_NE(lines[bad + 2].find("  answer"), std::string::npos) << lines[bad + 2];
  EXPECT_NE(result.err.find("cycle 1 completed in "), std::string::npos);
  // A retry belongs to its exchange: the cycle still has 48 exchanges, with the repetition counted
  // apart.
  EXPECT_NE(result.err.find(", 48 exchanges, 1 retried\n"), std::string::npos) << result.err;
}

// The frames of one read of coils 128..143 from slave 1, as they go and come on each transport.
struct TraceCase {
  const char* name;
  sim::Transport transport;
  const char* sent;
  const char* received;
};

// Test output names the transport by the row's name and not by the bytes of the struct.
void PrintTo(const TraceCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const TraceCase kTraces[] = {
  // RTU: slave, function 1, address 0x0080, count 0x0010, the CRC; the answer's two bytes, its CRC.
  {"serial",       sim::Transport::pty,          " sent 01 01 00 80 00 10 3C 2E  coils 128..143",
                                                 " recv 01 01 02 07 00 BB CC  answer"},
  // Modbus TCP: transaction 1, protocol 0, 6 bytes that follow, unit 1, the PDU; no CRC.
  {"modbus_tcp",   sim::Transport::modbus_tcp,   " sent 00 01 00 00 00 06 01 01 00 80 00 10  coils 128..143",
                                                 " recv 00 01 00 00 00 05 01 01 02 07 00  answer"},
  {"rtu_over_tcp", sim::Transport::rtu_over_tcp, " sent 01 01 00 80 00 10 3C 2E  coils 128..143",
                                                 " recv 01 01 02 07 00 BB CC  answer"},
};
// clang-format on

std::vector<std::string> line_arguments(sim::Transport transport,
                                        const sim::BackgroundSimulator& simulator) {
  const std::string gateway = "127.0.0.1:" + std::to_string(simulator.tcp_port());
  // There is no default on purpose of the check it allows: compilers can warn here when a
  // transport is added to the enumeration and not handled.
  switch (transport) {
    case sim::Transport::pty:
      return {"--port", simulator.port()};
    case sim::Transport::modbus_tcp:
      return {"--tcp", gateway};
    case sim::Transport::rtu_over_tcp:
      return {"--rtu-over-tcp", gateway};
  }
  // Reached only for a value that is none of the transports above; it gives the function a return
  // on every path.
  return {};
}

// The fixture holds no state; the transport comes with the row.
class TraceOn : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceOn, ShowsTheBytesThatWentAndCame) {
  const TraceCase& trace = GetParam();
  // The simulator lives in this process while kvhost runs as a program of its own, so the bytes
  // cross a real pseudo-terminal or socket.
  sim::BackgroundSimulator simulator({}, trace.transport);
  std::vector<std::string> arguments{"read"};
  // The temporary vector lives as long as the loop, so its strings can be moved out one by one.
  for (std::string& argument : line_arguments(trace.transport, simulator)) {
    arguments.push_back(std::move(argument));
  }
  arguments.insert(arguments.end(), {"--trace", "coils", "128", "16"});
  const ProcessResult result = run(kvhost(arguments));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.err);
  // One read makes two lines, a request and its answer. A third would mean a retry or a message,
  // and the indexes below rely on the count.
  ASSERT_EQ(lines.size(), 2u) << result.err;
  // The time, such as "16:40:01.123", takes 12 characters. It differs from run to run and is cut
  // off; the space after it stays and is part of the expected text.
  EXPECT_EQ(lines[0].substr(12), trace.sent);
  EXPECT_EQ(lines[1].substr(12), trace.received);
}

INSTANTIATE_TEST_SUITE_P(Trace, TraceOn, ::testing::ValuesIn(kTraces), CaseName());

// Milliseconds since midnight of a trace line's "16:40:01.123"; -1 for a line without one.
long trace_time_ms(const std::string& line) {
  std::smatch time;
  // The match refers to positions in the line, not to the temporary expression, so it can still be
  // used after this statement.
  if (!std::regex_search(line, time, std::regex(R"(^(\d\d):(\d\d):(\d\d)\.(\d{3}) )"))) return -1;
  // 16:40:01.123 gives (16 * 60 + 40) * 60 + 1 = 60001 seconds, and so 60001123 ms.
  return ((std::stol(time[1]) * 60 + std::stol(time[2])) * 60 + std::stol(time[3])) * 1000 +
         std::stol(time[4]);
}

// The request goes at once and its answer comes 300 ms later: each line has its own time, and
// the answer's is when it came, not when the exchange was done with.
TEST(Trace, EachFrameCarriesTheTimeItWentOrCame) {
  SimulatorProcess simulator({"--delay-ms", "300"});
  const ProcessResult result = run(kvhost(
      {"read", "--port", simulator.port, "--timeout-ms", "3000", "--trace", "coils", "128", "16"}));
  ASSERT_EQ(result.status, 0) << result.err;
  // -1 stands for "no such line" and is also what trace_time_ms gives for a line without a time,
  // so the two assertions below catch both.
  long sent = -1;
  long received = -1;
  for (const std::string& line : lines_of(result.err)) {
    if (line.find(" sent 01 01 00 80 00 10 ") != std::string::npos) sent = trace_time_ms(line);
    if (line.find(" recv 01 01 02 ") != std::string::npos) received = trace_time_ms(line);
  }
  ASSERT_GE(sent, 0) << result.err;
  ASSERT_GE(received, 0) << result.err;
  const long day_ms = 24L * 60 * 60 * 1000;
  // Adding a day before the remainder keeps the difference right across midnight: sent at 86399900
  // and received at 200 gives 300, not a large negative number.
  const long apart = (received - sent + day_ms) % day_ms;
  // The lower bound leaves some room for timers under the 300 ms delay, yet two lines stamped
  // together would fail it. The upper bound stays below the 3000 ms timeout.
  EXPECT_GE(apart, 250) << result.err;
  EXPECT_LT(apart, 2500) << result.err;
}

TEST(Trace, VerboseShowsOnlyTheFailuresAndTheLateAnswerDiscarded) {
  // The times are chosen to overlap. The first attempt at 700 gives up after 300 ms and the retry
  // goes out, then the first answer arrives at about 450 ms. The limit of 1 means that the retry
  // itself is answered without delay.
  SimulatorProcess simulator({"--delay-ms", "450", "--fault-address", "700", "--fault-limit", "1"});
  const ProcessResult result = run(with_plugin(
      {"poll", "--port", simulator.port, "--cycles", "1", "--timeout-ms", "300", "--verbose"}));
  // With --verbose the ordinary requests stay out; the full trace is for --trace.
  EXPECT_EQ(count_lines(result.err, std::regex(R"( sent )")), 0) << result.err;
  EXPECT_EQ(count_lines(result.err, std::regex(R"(^\d\d:\d\d:\d\d\.\d{3} recv \(nothing\)  no )"
                                               R"(complete answer within 300 ms$)")),
            1)
      << result.err;
  // The late answer to holding registers 700..707 (slave 1, function 3, 16 bytes) answers the
  // retry as well; the retry's own answer, right behind it, is the one taken.
  EXPECT_EQ(count_lines(result.err, std::regex(R"( drop 01 03 10( [0-9A-F]{2}){18}  answer to )"
                                               R"(an earlier attempt; the later one is taken$)")),
            1)
      << result.err;
}

TEST(CycleLines, StartWithTheLocalTimeAndCountRetries) {
  // One answer is lost in the first cycle only, so the two lines have to differ in their count of
  // retries.
  SimulatorProcess simulator({"--drop", "1", "--fault-address", "700", "--fault-limit", "1"});
  const ProcessResult result = run(with_plugin({"poll", "--port", simulator.port, "--cycles", "2",
                                                "--interval", "0", "--timeout-ms", "500"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::regex first(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d cycle 1 completed in \d+\.\d{3} s, )"
                         R"(48 exchanges, 1 retried$)");
  // Retries are counted for each cycle by itself: the second line is back at 0 and does not carry
  // the 1 over.
  const std::regex second(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d cycle 2 completed in \d+\.\d{3} s, )"
                          R"(48 exchanges, 0 retried$)");
  EXPECT_EQ(count_lines(result.err, first), 1) << result.err;
  EXPECT_EQ(count_lines(result.err, second), 1) << result.err;

  SimulatorProcess quiet_simulator;
  const ProcessResult quiet = run(with_plugin({"poll", "--port", quiet_simulator.port, "--cycles",
                                               "1", "--timeout-ms", "3000", "--quiet"}));
  EXPECT_EQ(quiet.status, 0);
  // --quiet takes away the line about the cycle but not the result, which is still the one line on
  // standard output.
  EXPECT_EQ(quiet.err.find("cycle 1"), std::string::npos) << quiet.err;
  EXPECT_EQ(lines_of(quiet.out).size(), 1u);
}

TEST(Version, NamesKvhostAndThePluginsSonameAndBuildId) {
  const ProcessResult result = run(kvhost({"--version"}));
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  // One line for the program and one for the plug-in; the assertion guards the indexes below.
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(kvhost \d+\.\d+\.\d+)"))) << lines[0];
  std::smatch match;
  // The match is used further down for the file's path and its build id, so the test cannot go on
  // without it.
  ASSERT_TRUE(std::regex_match(
      lines[1], match,
      std::regex(R"(plug-in (.+): soname kv7120pd9hx2\.so, build id ([0-9a-f]{40}))")))
      << lines[1];
  // The build id as binutils reads it from the file.
  const ProcessResult notes = run({"/usr/bin/readelf", "-n", match[1]});
  // The comparison is made only where readelf ran well. Elsewhere the test still asks for a build
  // id of 40 hex digits.
  if (notes.status == 0) {
    EXPECT_NE(notes.out.find("Build ID: " + match[2].str()), std::string::npos) << notes.out;
  }
}

// A live screen can be caught half drawn, so the test waits for what it needs and then judges a
// single copy of the screen.
TEST(Watch, ShowsTheUnitItsAlarmAndTheRetriesUnderTmux) {
  if (!installed(kTmux)) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh)";
  SimulatorProcess simulator({"--drop", "1", "--fault-address", "700", "--fault-limit", "1"});
  TmuxSession tmux(shell_line(with_plugin({"watch", "--port", simulator.port, "--interval", "0.3",
                                           "--timeout-ms", "400", "--retries", "1"})));
  ASSERT_TRUE(tmux.started);
  std::string screen;
  // The deadline is generous because leaving early is the normal case; it only bounds a run where
  // the texts never come.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    screen = tmux.screen();
    // Both texts are awaited: the retry shows that the lost answer has been dealt with, and the
    // alarms that a unit's state is on the screen. If time runs out, the checks below judge the
    // last screen and print it.
    if (screen.find("retried 1") != std::string::npos &&
        screen.find("alarms: ") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_NE(screen.find("slave-1 (slave 1): online"), std::string::npos) << screen;
  EXPECT_NE(screen.find("indoor temperature 23.5 °C"), std::string::npos) << screen;
  EXPECT_NE(screen.find("set point 23.0 °C"), std::string::npos) << screen;
  EXPECT_NE(screen.find("alarms: 滤网堵塞"), std::string::npos) << screen;
  // One dropped answer, retried once.
  EXPECT_NE(screen.find(", retried 1, timeouts 1, CRC errors 0, exceptions 0"), std::string::npos)
      << screen;
  // Ctrl-C goes to watch through the terminal, as a user would end it.
  tmux.keys("C-c");
}

// The output is captured here and is no terminal, so each cycle has to give one plain line with no
// screen control in it.
TEST(Watch, PrintsPlainLinesWhenNotOnATerminal) {
  SimulatorProcess simulator;
  const ProcessResult result = run(with_plugin({"watch", "--port", simulator.port, "--cycles", "2",
                                                "--interval", "0", "--timeout-ms", "3000"}));
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  // The counters run over the whole session: after two cycles of 48 blocks, the second line shows
  // 96 exchanges.
  const std::regex line(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d slave-1 online, 开机 运行, indoor 23\.5 °C )"
      R"(\(set 23\.0 °C\), 50\.0 %RH \(set 50\.0 %RH\), alarms: 滤网堵塞, last )"
      R"(completed .*; line: exchanges 96, retried 0, timeouts 0, CRC errors 0, exceptions 0, stale answers 0$)");
  EXPECT_TRUE(std::regex_match(lines[1], line)) << lines[1];
}

TEST(Probe, StopsAfterTheFirstBlocksWhenNothingAnswersAndNamesTheLikelyCause) {
  SimulatorProcess simulator;  // slave 1; nobody at slave 2
  const ProcessResult result = run(with_plugin({"probe", "--port", simulator.port, "--slave", "2",
                                                "--timeout-ms", "300", "--retries", "0"}));
  // Status 3 means that nothing answered at all; the probe with one silent block above ends with
  // 1.
  EXPECT_EQ(result.status, 3) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 7u) << result.out;  // a heading, 3 blocks, the verdict, why
  // The verdict counts the blocks tried, 3 and not 48, so it does not suggest that the others were
  // asked.
  EXPECT_EQ(lines[4].rfind("0 of 3 blocks answered; not answered: step 11 (coils 128..143)", 0), 0u)
      << lines[4];
  EXPECT_EQ(lines[5], "nothing at all came back for the first 3 blocks: the rest were not tried");
  // The cause names the slave, the port and the line settings in use, so they can be compared with
  // the unit's own. 9600 8N1 is what applies when no speed or parity is given.
  EXPECT_EQ(lines[6].rfind("likely cause: no unit answers at slave 2 on " + simulator.port +
                               " at 9600 8N1; check the slave address and the speed and parity",
                           0),
            0u)
      << lines[6];
  EXPECT_EQ(result.err.find("probing:"), std::string::npos) << "no progress off a terminal";
}

TEST(Probe, ShowsProgressOnATerminalAndKeepsGoingPastAnException) {
  // The exception meets the very first block. Silence there would count towards giving up, but an
  // exception proves that a unit is present, so the probe has to go on through all 48.
  SimulatorProcess simulator({"--exception", "1", "--exception-code", "2", "--fault-address", "128",
                              "--fault-limit", "1"});
  // The folder is declared before the run and lasts to the end of the test, so the rows can still
  // be read after kvhost has ended.
  TemporaryFolder folder;
  const std::string rows = folder.file("rows.txt", "");
  // script(1) gives kvhost a terminal for standard error; the rows go to a file.
  const ProcessResult result =
      run({"/usr/bin/script", "-qec",
           shell_line(with_plugin({"probe", "--port", simulator.port, "--timeout-ms", "1000"})) +
               " >" + rows,
           "/dev/null"},
          60s);
  // The -e option makes script return the status of the command it ran, so this is kvhost's own 4.
  EXPECT_EQ(result.status, 4) << result.out << result.err;
  // Script copies what appears on its terminal to its standard output, so kvhost's progress,
  // written to standard error, is found in result.out here.
  EXPECT_NE(result.out.find("probing: 1 of 48 blocks done, the last step 11"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("probing: 48 of 48 blocks done"), std::string::npos) << result.out;
  // The redirection is inside the command given to script, so the file holds kvhost's standard
  // output alone, with no progress mixed in.
  std::ifstream file(rows);
  std::stringstream text;
  text << file.rdbuf();
  const std::vector<std::string> lines = lines_of(text.str());
  // A heading, 48 blocks and the verdict: the full report, despite the exception in the first row.
  ASSERT_EQ(lines.size(), 50u) << text.str();
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(11\s+coils\s+128\.\.143\s+exception 2 \(illegal data address\))")))
      << lines[1];
}

}  // namespace
}  // namespace kv::test
