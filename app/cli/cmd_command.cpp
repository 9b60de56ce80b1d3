/*
 * Turns the chosen action into a numeric code with input bytes, sends it to exactly one unit and
 * maps the outcome to an exit status. add_actions sets up the parser that fills ActionArguments;
 * after the parse, chosen_action reads both the parser and those arguments. With a control address
 * in the settings, the command travels as a request line to a running poller; otherwise
 * run_command opens the line itself through a HostSession. Both ways print the outcome text and
 * share exit_status.
 */
#include <iostream>
#include <memory>

#include <jsoncpp/json/writer.h>

#include "app/cli/subcommands.h"
#include "app/cli/units.h"
#include "app/host/control_protocol.h"
#include "app/host/control_socket.h"
#include "app/host/host_session.h"
#include "app/host/io_codes.h"
#include "app/host/setup_error.h"
#include "app/host/stop_signal.h"

#include <modbus/modbus.h>

namespace kv::app {
namespace {

// The limit of libmodbus, 123. The help text of the registers action repeats the number, so the
// two must agree.
constexpr int kMaxWriteRegisters = MODBUS_MAX_WRITE_REGISTERS;
// Equal to what exit_status gives for a rejected command, so a refusal by the poller and one by
// the device end alike.
constexpr int kExitRefused = 2;
// The poller answers once the unit has: a few attempts of up to a minute each at most.
constexpr auto kPollerAnswerTime = std::chrono::minutes(10);

struct Action {
  int code;
  std::vector<unsigned char> input;
};

// Appends the low 16 bits of the value, low byte first: 300 is 0x012C and becomes 0x2C, 0x01.
// Higher bits are dropped silently, so the callers rely on the 0 to 0xFFFF check that add_actions
// puts on each number.
void put_u16(std::vector<unsigned char>& bytes, int value) {
  bytes.push_back(static_cast<unsigned char>(value & 0xFF));
  bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// The empty indentation keeps the JSON on one line, and the writer escapes quotes in either text.
// The value stays a JSON string, so 21.5 is sent as typed, without rounding.
std::string set_value_document(const std::string& id, const std::string& set_value) {
  Json::Value document(Json::objectValue);
  document["signal_id"] = id;
  document["SetValue"] = set_value;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, document);
}

// The code and input bytes of the chosen action: 16-bit fields least significant byte first.
Action chosen_action(const CLI::App& command, const ActionArguments& a) {
  // get_subcommand throws for a name that was not added, so the names used here must match those
  // in add_actions.
  const auto chosen = [&](const char* name) { return command.get_subcommand(name)->parsed(); };
  if (chosen("on")) return {kUnitOn, {}};
  if (chosen("off")) return {kUnitOff, {}};
  Action action{0, {}};
  if (chosen("temperature") || chosen("humidity")) {
    action.code = chosen("temperature") ? kTemperatureSetting : kHumiditySetting;
    put_u16(action.input, a.value);
  } else if (chosen("register")) {
    action.code = kWriteRegister;
    put_u16(action.input, a.address);
    put_u16(action.input, a.value);
  } else if (chosen("registers")) {
    action.code = kWriteRegisters;
    put_u16(action.input, a.address);
    // The bytes hold the start address and then the values, with no count: registers 10 1 2 gives
    // 0A 00 01 00 02 00.
    for (int value : a.values) put_u16(action.input, value);
  } else {
    // add_actions lets exactly one action through, so what remains here is signal. The count of
    // the option, not the content of set_value, tells whether a value was given.
    const bool with_value = command.get_subcommand("signal")->get_option("SETVALUE")->count() > 0;
    const std::string text =
        with_value ? set_value_document(a.signal_id, a.set_value) : a.signal_id;
    action.code = with_value ? kSignalSetValue : kSignalSwitch;
    action.input.assign(text.begin(), text.end());
  }
  return action;
}

int exit_status(CommandOutcome outcome) {
  switch (outcome) {
    case CommandOutcome::confirmed:
      return 0;
    case CommandOutcome::not_confirmed:
      return 1;
    case CommandOutcome::rejected:
      return 2;
    case CommandOutcome::no_answer:
      return 3;
  }
  // Reached only by a value outside the enumerators, which then counts as no answer.
  return 3;
}

}  // namespace

void add_actions(CLI::App& command, ActionArguments& a) {
  const auto word = CLI::Range(0, 0xFFFF);
  // Exactly one action must be given; the last branch of chosen_action depends on it. With
  // fallthrough, options an action does not know are tried on the parent command, so they may also
  // follow the action's name.
  command.require_subcommand(1, 1);
  command.add_subcommand("on", "switch the unit on (code 100)")->fallthrough();
  command.add_subcommand("off", "switch the unit off (code 102)")->fallthrough();
  // Several actions write the same a.value or a.address. Only one of them is parsed, so they
  // cannot overwrite each other.
  command.add_subcommand("temperature", "set the temperature setting in whole units (code 106)")
      ->fallthrough()
      ->add_option("V", a.value, "the setting")
      ->required()
      ->check(word);
  command.add_subcommand("humidity", "set the humidity setting in whole units (code 110)")
      ->fallthrough()
      ->add_option("V", a.value, "the setting")
      ->required()
      ->check(word);
  CLI::App* reg = command.add_subcommand("register", "write one holding register (code 206)");
  reg->fallthrough();
  reg->add_option("ADDR", a.address, "register address")->required()->check(word);
  reg->add_option("VALUE", a.value, "value")->required()->check(word);
  CLI::App* regs =
      command.add_subcommand("registers", "write consecutive holding registers (code 210)");
  regs->fallthrough();
  regs->add_option("START", a.address, "first register address")->required()->check(word);
  regs->add_option("VALUE", a.values, "values, 1 to 123")
      ->required()
      ->expected(1, kMaxWriteRegisters)
      ->check(word);
  CLI::App* signal = command.add_subcommand(
      "signal", "switch by signal id (code 320), or set a value by signal id (code 310)");
  signal->fallthrough();
  signal->add_option("ID", a.signal_id, "signal id")->required();
  signal->add_option("SETVALUE", a.set_value, "value, as decimal text");
}

namespace {

// Through a running poller: it performs the command between two of its exchanges.
int through_poller(const Settings& settings, int slave, const Action& action, ProgramOutput& out) {
  const std::string request = request_line({slave, action.code, action.input});
  std::string error;
  const std::optional<std::string> answer =
      control_exchange(settings.control, request, kPollerAnswerTime, error);
  // No answer at all is an exception, while an answer without an outcome is a refusal with its own
  // exit status.
  if (!answer) throw SetupError(error);
  const ControlAnswer result = parse_answer(*answer);
  if (!result.outcome) {
    std::cerr << "kvhost: the poller refused the command: " << result.error << std::endl;
    return kExitRefused;
  }
  out.line(outcome_text(*result.outcome));
  return exit_status(*result.outcome);
}

}  // namespace

int run_command(const Settings& settings, const CLI::App& command, const ActionArguments& a,
                ProgramOutput& out) {
  const Action action = chosen_action(command, a);
  const std::vector<UnitChoice> units = chosen_units(settings);
  // Several chosen units, or none, end here before anything is sent.
  if (units.size() != 1) {
    throw SetupError("a command goes to one unit: give --slave N");
  }
  const UnitChoice& unit = units.front();
  // Returns before a HostSession exists, so this process leaves the line to the poller.
  if (!settings.control.empty()) return through_poller(settings, unit.slave, action, out);

  SessionSetup setup;
  setup.plugin_path = settings.plugin;
  setup.line = settings.line();
  // Must follow the copy of the whole line settings, which would overwrite the unit's address.
  setup.line.slave = unit.slave;
  setup.retries = settings.retries;
  setup.settings = unit.settings;
  setup.stop_fd = stop_fd();
  HostSession session(setup, stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);

  const CommandReport report = session.command(action.code, action.input);
  // At most one reason is printed, the refusal taking precedence over a failed run, and that over
  // a run without exchanges.
  if (report.outcome == CommandOutcome::rejected) {
    std::cerr << "kvhost: the device refused the command (code " << action.code << ")" << std::endl;
  } else if (report.run.status == RunOutcome::Status::failed) {
    std::cerr << "kvhost: " << describe(report.run.failure) << std::endl;
  } else if (report.run.exchanges == 0) {
    std::cerr << "kvhost: the device sent no request for the command" << std::endl;
  }
  // An outcome that could not be printed gives 1, even when the command was confirmed.
  if (!out.line(outcome_text(report.outcome))) return 1;
  return exit_status(report.outcome);
}

}  // namespace kv::app
