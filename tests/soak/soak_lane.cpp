/*
 * Each lane polls its own faulty simulator, sends random commands and judges every record
 * published by a cycle that completed. A fault-free record supplies the bytes that must not
 * change, while three sets hold the values the unit may have for on/off, humidity and temperature.
 * Commands widen or replace those sets, a checked record narrows them, and finish() compares the
 * unit's last state with what remains. Broken expectations are collected as text instead of
 * thrown, so a lane runs on after one. Nothing here locks: run() and finish() of one lane must not
 * overlap.
 */
#include "tests/soak/soak_lane.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace kv::test {
namespace {

constexpr std::size_t kRecordBytes = 657;
constexpr int kTimeoutMs = 30;
constexpr int kRetries = 1;
constexpr std::size_t kMaxProblems = 20;

// Where the values that the soak's commands change lie in the record.
constexpr std::size_t kRunIndicationOffset = 4;   // coil 128
constexpr std::size_t kHumidityOffset = 375;      // holding register 39
constexpr std::size_t kTemperatureOffset = 377;   // holding register 40
constexpr std::size_t kOnOffOffset = 639;         // coil 176
constexpr std::size_t kRunningStateOffset = 642;  // holding register 276

// Covers offsets 4, 375 to 378, 639, 642 and 643. A byte left out here would be held to the
// reference and reported after the first command that changed it.
bool changes_with_commands(std::size_t offset) {
  return offset == kRunIndicationOffset || offset == kOnOffOffset ||
         (offset >= kHumidityOffset && offset < kTemperatureOffset + 2) ||
         (offset >= kRunningStateOffset && offset < kRunningStateOffset + 2);
}

// Low byte first: 0x2C then 0x01 gives 44 + 256 * 1 = 300. There is no bounds check, so the record
// must reach offset + 1.
unsigned word_at(const std::vector<unsigned char>& record, std::size_t offset) {
  return record[offset] + 256u * record[offset + 1];
}

// 300 becomes 0x2C, 0x01. Words must fit in 16 bits, since higher bits are dropped.
std::vector<unsigned char> little_endian(std::initializer_list<unsigned> words) {
  std::vector<unsigned char> bytes;
  for (unsigned word : words) {
    bytes.push_back(static_cast<unsigned char>(word & 0xFF));
    bytes.push_back(static_cast<unsigned char>(word >> 8));
  }
  return bytes;
}

std::vector<unsigned char> text_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::string values_text(const std::set<unsigned>& values) {
  std::string text;
  for (unsigned v : values) text += (text.empty() ? "" : ", ") + std::to_string(v);
  return "{" + text + "}";
}

}  // namespace

// A command and the values it gives the unit when it reaches it.
struct SoakLane::Planned {
  const char* name;
  int code;
  std::vector<unsigned char> input;
  // An empty optional means that the command leaves this value alone.
  std::optional<unsigned> on;
  std::optional<unsigned> humidity;     // register 39, tenths
  std::optional<unsigned> temperature;  // register 40, tenths
};

// Throws instead of returning a partial record, as every lane compares against this one. The
// timeout is 1000 here against the lanes' 30, because no answer is dropped on purpose.
std::vector<unsigned char> reference_record() {
  sim::BackgroundSimulator simulator{sim::SimulatorOptions{}};
  app::HostSession session(setup_on(simulator, 1000, kRetries));
  if (auto error = session.open_line()) throw std::runtime_error(error->text);
  if (!session.poll_cycle().completed) throw std::runtime_error("the fault-free cycle failed");
  return session.services().latest_record();
}

// Both seeds derive from the index, so lanes differ from each other yet draw the same commands in
// every run. The reference must already have its full size, because offsets up to 639 are read
// from it here.
SoakLane::SoakLane(int index, const std::vector<unsigned char>& reference_bytes)
    : lane(index), reference(reference_bytes), random(1000u + static_cast<unsigned>(index)) {
  sim::SimulatorOptions options;
  options.faults.drop = 0.05;
  options.faults.corrupt = 0.01;
  options.faults.seed = 1 + static_cast<std::uint64_t>(index);
  simulator = std::make_unique<sim::BackgroundSimulator>(options);
  session = std::make_unique<app::HostSession>(setup_on(*simulator, kTimeoutMs, kRetries));
  if (auto error = session->open_line()) throw std::runtime_error(error->text);

  // A fresh simulator is taken to start in the state that the reference shows, so each set begins
  // with a single value.
  possible_on = {reference[kOnOffOffset]};
  possible_humidity = {word_at(reference, kHumidityOffset)};
  possible_temperature = {word_at(reference, kTemperatureOffset)};
}

// Members are destroyed in reverse order of declaration, so the session goes before the simulator
// it was set up on.
SoakLane::~SoakLane() = default;

// Keeps the first 20 messages of a lane and drops the rest, so a fault that repeats each cycle
// cannot flood the report.
void SoakLane::problem(const std::string& text) {
  if (found.size() < kMaxProblems) found.push_back("lane " + std::to_string(lane) + ": " + text);
}

SoakLane::Planned SoakLane::plan_command() {
  // Both ends are included: pick(16, 30) is 16 plus a remainder of 0 to 14.
  const auto pick = [this](unsigned low, unsigned high) {
    return low + static_cast<unsigned>(random() % (high - low + 1));
  };
  switch (random() % 8) {
    case 0:
      return {"unit on", 100, {}, 1u, {}, {}};
    case 1:
      return {"unit off", 102, {}, 0u, {}, {}};
    // The setting is sent in whole units but the register holds tenths: 21 is sent as 0x15, 0x00
    // and expected back as 210.
    case 2: {
      const unsigned v = pick(16, 30);
      return {"temperature setting", 106, little_endian({v}), {}, {}, 10 * v};
    }
    case 3: {
      const unsigned v = pick(40, 70);
      return {"humidity setting", 110, little_endian({v}), {}, 10 * v, {}};
    }
    // The register number goes first, then the raw value, already in tenths and therefore not
    // multiplied.
    case 4: {
      const unsigned v = pick(150, 300);
      return {"write register 40", 206, little_endian({40, v}), {}, {}, v};
    }
    case 5: {
      const unsigned humidity = pick(400, 700);
      const unsigned temperature = pick(150, 300);
      return {"write registers 39..40",
              210,
              little_endian({39, humidity, temperature}),
              {},
              humidity,
              temperature};
    }
    case 6:
      if (random() % 2) return {"switch on by id", 320, text_bytes("140800280010"), 1u, {}, {}};
      return {"switch off by id", 320, text_bytes("140800300010"), 0u, {}, {}};
    // The shared tail closes the JSON object that each branch opens. With 45 it ends in
    // "SetValue":"45"} and the register is expected to hold 450.
    default: {
      const unsigned v = pick(20, 60);
      const std::string value = "\"SetValue\":\"" + std::to_string(v) + "\"}";
      if (random() % 2) {
        return {"humidity by id", 310, text_bytes("{\"signal_id\":\"150800340010\"," + value), {},
                10 * v,           {}};
      }
      return {"temperature by id",
              310,
              text_bytes("{\"signal_id\":\"6016A2101001\"," + value),
              {},
              {},
              10 * v};
    }
  }
}

void SoakLane::command() {
  const Planned planned = plan_command();
  const app::CommandReport report = session->command(planned.code, planned.input);
  ++counts.commands;
  bool confirmed = false;
  switch (report.outcome) {
    case app::CommandOutcome::confirmed:
      ++counts.confirmed;
      confirmed = true;
      break;
    case app::CommandOutcome::not_confirmed:
      ++counts.not_confirmed;
      break;
    case app::CommandOutcome::no_answer:
      ++counts.no_answer;
      break;
    // Every planned command is meant to be acceptable. A rejected one leaves the sets alone and
    // enters no outcome count, so the test's sum of outcomes also falls short of its commands.
    case app::CommandOutcome::rejected:
      problem(std::string(planned.name) + " was rejected");
      return;
  }
  // A confirmed write is what the unit now holds; any other may or may not have reached it.
  const auto update = [confirmed](std::set<unsigned>& possible, std::optional<unsigned> value) {
    // From {210}, an unconfirmed write of 250 gives {210, 250}; a confirmed one gives {250}.
    if (!value) return;
    if (confirmed) possible.clear();
    possible.insert(*value);
  };
  update(possible_on, planned.on);
  update(possible_humidity, planned.humidity);
  update(possible_temperature, planned.temperature);
}

// The size is checked first because everything below indexes by fixed offsets.
void SoakLane::check_record(const std::vector<unsigned char>& record) {
  if (record.size() != kRecordBytes) {
    problem("a record of " + std::to_string(record.size()) + " bytes was published");
    return;
  }
  // The last seven bytes, 650 to 656, are not compared. The first difference ends the check, so
  // one bad record gives one message and the sets are not narrowed from it.
  for (std::size_t offset = 0; offset < kRecordBytes - 7; ++offset) {
    if (changes_with_commands(offset) || record[offset] == reference[offset]) continue;
    problem("cycle " + std::to_string(counts.cycles) + ": byte " + std::to_string(offset) + " is " +
            std::to_string(record[offset]) + ", a complete cycle gives " +
            std::to_string(reference[offset]));
    return;
  }

  const unsigned on = record[kOnOffOffset];
  const unsigned indication = record[kRunIndicationOffset];
  const unsigned running = word_at(record, kRunningStateOffset);
  if (indication != on || running != on) {
    problem("cycle " + std::to_string(counts.cycles) + ": a record of two cycles: coil 128 " +
            std::to_string(indication) + ", coil 176 " + std::to_string(on) + ", register 276 " +
            std::to_string(running));
  }
  // Narrows the set even after a mismatch, so a wrong value is reported once and not again at each
  // later cycle. With {210, 250} and a record showing 250, only 250 remains.
  const auto check = [&](const char* what, unsigned value, std::set<unsigned>& possible) {
    if (possible.count(value) == 0) {
      problem("cycle " + std::to_string(counts.cycles) + ": " + what + " is " +
              std::to_string(value) + ", the unit can hold only " + values_text(possible));
    }
    possible = {value};  // the unit holds it now
  };
  check("coil 176", on, possible_on);
  check("register 39", word_at(record, kHumidityOffset), possible_humidity);
  check("register 40", word_at(record, kTemperatureOffset), possible_temperature);
}

void SoakLane::run(int cycles, int commands) {
  for (int i = 0; i < cycles; ++i) {
    // Taken before the cycle, so that the difference afterwards tells how many records this cycle
    // published.
    const unsigned published = session->services().publications();
    const app::CycleReport report = session->poll_cycle();
    ++counts.cycles;
    const bool published_one = session->services().publications() == published + 1;
    if (report.completed && published_one) {
      ++counts.completed;
      check_record(session->services().latest_record());
    } else if (report.completed || session->services().publications() != published) {
      // Reached when a completed cycle did not publish exactly one record, or a stopped one
      // published anyway. Such a cycle counts as neither completed nor failed.
      problem("cycle " + std::to_string(counts.cycles) + " published " +
              std::to_string(session->services().publications() - published) + " records");
    } else {
      ++counts.failed;
    }
    // The count runs on across calls of run(), so after a first stretch of 25 cycles the next view
    // is fetched at cycle 30.
    if (counts.cycles % 10 == 0) {
      const std::optional<std::string> text = session->view_text();
      ++counts.view_fetches;
      if (!text || text->empty() || text->front() != '{') problem("the view text is not an object");
    }
    // Spread the commands evenly over the cycles.
    const int due = static_cast<int>((static_cast<long>(i) + 1) * commands / cycles) -
                    static_cast<int>(static_cast<long>(i) * commands / cycles);
    // The differences of the rounded-down shares add up to exactly `commands`. With 6 commands in
    // 25 cycles, one falls due after cycles 5, 9, 13, 17, 21 and 25.
    for (int c = 0; c < due; ++c) command();
  }
}

// Covers the commands sent after the last published record, which no check_record() call has seen.
// The simulator is stopped before its count and unit are read, so they are final.
void SoakLane::finish() {
  simulator->stop();
  counts.simulator_requests = simulator->requests();
  const sim::UnitModel& unit = simulator->unit();
  if (possible_on.count(unit.coil(176) ? 1u : 0u) == 0)
    problem("the unit ended in another on/off state");
  if (possible_humidity.count(unit.holding_register(39)) == 0)
    problem("register 39 ended elsewhere");
  if (possible_temperature.count(unit.holding_register(40)) == 0) {
    problem("register 40 ended elsewhere");
  }
}

}  // namespace kv::test
