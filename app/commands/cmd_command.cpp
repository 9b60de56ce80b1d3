#include <iostream>
#include <memory>

#include <jsoncpp/json/writer.h>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/session_setup.h"
#include "app/host/control_protocol.h"
#include "app/host/control_socket.h"
#include "app/host/host_session.h"
#include "app/host/io_codes.h"
#include "app/host/stop_signal.h"
#include "app/settings/units.h"

#include <modbus/modbus.h>

namespace kv::app {
namespace {

// kvhost command ACTION: the arguments of the action, filled by the parser.
struct ActionArguments {
  int value = 0;
  int address = 0;
  std::vector<int> values;
  std::string signal_id;
  std::string set_value;
};

constexpr int kMaxWriteRegisters = MODBUS_MAX_WRITE_REGISTERS;
constexpr int kExitRefused = 2;
// The poller answers once the unit has: a few attempts of up to a minute each at most.
constexpr auto kPollerAnswerTime = std::chrono::minutes(10);

// The signal ids the device knows, for the help; temperature and humidity are written by them,
// since the fixed codes 106 and 110 take whole units only.
struct SignalText {
  const char* id;
  const char* action;
};

constexpr const char* kTemperatureSignal = "6016A2101001";
constexpr const char* kHumiditySignal = "150800340010";

// clang-format off
constexpr SignalText kSignals[] = {
  {"601500201001",     "switch the unit on (code 320), as `on`"},
  {"140800280010",     "switch the unit on (code 320), as `on`"},
  {"601500200001",     "switch the unit off (code 320), as `off`"},
  {"140800300010",     "switch the unit off (code 320), as `off`"},
  {kTemperatureSignal, "SETVALUE: temperature setting in °C, to a tenth (code 310), as `temperature`"},
  {"150800310010",     "SETVALUE: temperature setting in °C, to a tenth (code 310)"},
  {kHumiditySignal,    "SETVALUE: humidity setting in %RH, to a tenth (code 310), as `humidity`"},
};
// clang-format on

std::string signal_help() {
  std::string text = "Signal ids (kvhost command signal ID [SETVALUE]):\n";
  for (const SignalText& signal : kSignals) {
    text += std::string("  ") + signal.id + "  " + signal.action + "\n";
  }
  return text +
         "Exit status: 0 confirmed, 1 not confirmed, 2 usage or setup error, 3 no answer,\n"
         "4 rejected by the device.";
}

// A setting as the user writes it: digits, and a fraction after a point ("23.5").
std::string setting_text_check(const std::string& text) {
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
  const auto digits = [](const std::string& part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  if (digits(whole) && (point == std::string::npos || digits(fraction))) return "";
  return "must be a number such as 23.5, not " + text;
}

struct Action {
  int code;
  std::vector<unsigned char> input;
};

void put_u16(std::vector<unsigned char>& bytes, int value) {
  bytes.push_back(static_cast<unsigned char>(value & 0xFF));
  bytes.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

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
  const auto chosen = [&](const char* name) { return command.get_subcommand(name)->parsed(); };
  if (chosen("on")) return {kUnitOn, {}};
  if (chosen("off")) return {kUnitOff, {}};
  Action action{0, {}};
  if (chosen("temperature") || chosen("humidity")) {
    const std::string text = set_value_document(
        chosen("temperature") ? kTemperatureSignal : kHumiditySignal, a.set_value);
    action.code = kSignalSetValue;
    action.input.assign(text.begin(), text.end());
  } else if (chosen("register")) {
    action.code = kWriteRegister;
    put_u16(action.input, a.address);
    put_u16(action.input, a.value);
  } else if (chosen("registers")) {
    action.code = kWriteRegisters;
    put_u16(action.input, a.address);
    for (int value : a.values) put_u16(action.input, value);
  } else {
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
      return kSuccess;
    case CommandOutcome::not_confirmed:
      return kNotConfirmedStatus;
    case CommandOutcome::rejected:
      return kRejectedStatus;
    case CommandOutcome::no_answer:
      return kNoAnswerStatus;
  }
  return kNoAnswerStatus;
}

void add_actions(CLI::App& command, ActionArguments& a) {
  const auto word = CLI::Range(0, 0xFFFF);
  command.require_subcommand(1, 1);
  command.add_subcommand("on", "switch the unit on (code 100)")->fallthrough();
  command.add_subcommand("off", "switch the unit off (code 102)")->fallthrough();
  const CLI::Validator setting(setting_text_check, "NUMBER");
  command
      .add_subcommand("temperature",
                      "set the temperature setting (holding register 40, in tenths of °C)")
      ->fallthrough()
      ->add_option("V", a.set_value, "°C to a tenth, 0 to 6553.5 (the device refuses more)")
      ->required()
      ->check(setting);
  command
      .add_subcommand("humidity",
                      "set the humidity setting (holding register 39, in tenths of %RH)")
      ->fallthrough()
      ->add_option("V", a.set_value, "%RH to a tenth, 0 to 6553.5 (the device refuses more)")
      ->required()
      ->check(setting);
  command.footer(signal_help());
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
  signal->add_option("SETVALUE", a.set_value, "value, as decimal text (see the ids below)");
}

// Through a running poller: it performs the command between two of its exchanges.
int through_poller(const Settings& settings, int slave, const Action& action, ProgramOutput& out) {
  const std::string request = request_line({slave, action.code, action.input});
  std::string error;
  const std::optional<std::string> answer =
      control_exchange(settings.control, request, kPollerAnswerTime, error);
  if (!answer) throw SetupError(error);
  const ControlAnswer result = parse_answer(*answer);
  if (!result.outcome) {
    std::cerr << "kvhost: the poller refused the command: " << result.error << std::endl;
    return kExitRefused;
  }
  if (!out.line(outcome_text(*result.outcome))) return 1;
  return exit_status(*result.outcome);
}

int run_command(const Settings& settings, const CLI::App& command, const ActionArguments& a,
                ProgramOutput& out) {
  const Action action = chosen_action(command, a);
  const std::vector<UnitChoice> units = chosen_units(settings);
  if (units.size() != 1) {
    throw SetupError("a command goes to one unit: give --slave N");
  }
  const UnitChoice& unit = units.front();
  if (!settings.control.empty()) return through_poller(settings, unit.slave, action, out);

  SessionSetup setup = session_setup(settings);
  setup.line.slave = unit.slave;
  setup.settings = unit.settings;
  HostSession session(setup, stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line());

  const CommandReport report = session.command(action.code, action.input);
  if (report.outcome == CommandOutcome::rejected) {
    std::cerr << "kvhost: the device refused the command (code " << action.code << ")" << std::endl;
  } else if (report.run.status == RunOutcome::Status::failed) {
    std::cerr << "kvhost: " << describe(report.run.failure) << std::endl;
  } else if (report.run.exchanges == 0) {
    std::cerr << "kvhost: the device sent no request for the command" << std::endl;
  }
  if (!out.line(outcome_text(report.outcome))) return 1;
  return exit_status(report.outcome);
}

class CommandCommand : public LineCommand {
  void add_settings(SettingOptions& options) override {
    options.add_serial_settings();
    options.add({"control", "units"});
  }
  void add_arguments(CLI::App& command) override {
    app = &command;
    add_actions(command, arguments);
  }
  bool needs_line() const override { return settings.control.empty(); }
  int run_with(const Invocation& invocation) override {
    return run_command(settings, *app, arguments, invocation.out);
  }

  ActionArguments arguments;
  const CLI::App* app = nullptr;
};

}  // namespace

std::unique_ptr<Subcommand> command_subcommand() {
  return std::make_unique<CommandCommand>();
}

}  // namespace kv::app
