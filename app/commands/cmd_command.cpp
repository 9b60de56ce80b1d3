#include <memory>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/session_setup.h"
#include "app/host/control_protocol.h"
#include "app/host/control_socket.h"
#include "app/host/host_session.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_commands.h"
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

// The signal ids the device knows, for the help: the set points are written through them,
// since the fixed codes 106 and 110 take whole units only.
std::string signal_help() {
  std::string text = "Signal ids (kvhost command signal ID [SETVALUE]):\n";
  for (const SignalRow& signal : kSignals) {
    const bool switches = signal.code == kSignalSwitch;
    const bool used = switches || &signal_for(signal.acts_as) == &signal;
    text += std::string("  ") + signal.id + "  " + signal.what + " (code " +
            std::to_string(signal.code) + ")" +
            (used ? std::string(", as `") + action_name(signal.acts_as) + "`" : "") + "\n";
  }
  return text +
         "Exit status: 0 confirmed, 1 not confirmed, 2 usage or setup error, 3 no answer,\n"
         "4 rejected by the device.";
}

// A setting as the user writes it: digits, and a fraction after a point ("23.5").
std::string setting_text_check(const std::string& text) {
  return tenths_of(text) ? "" : "must be a number such as 23.5, not " + text;
}

// The chosen action as a command of the vocabulary.
UnitCommand chosen_command(const CLI::App& command, const ActionArguments& a) {
  const auto chosen = [&](const char* name) { return command.get_subcommand(name)->parsed(); };
  if (chosen("on")) return UnitCommand::switch_on();
  if (chosen("off")) return UnitCommand::switch_off();
  if (chosen("temperature")) return UnitCommand::temperature(tenths_of(a.set_value).value_or(0));
  if (chosen("humidity")) return UnitCommand::humidity(tenths_of(a.set_value).value_or(0));
  if (chosen("register")) return UnitCommand::write_register(a.address, a.value);
  if (chosen("registers")) return UnitCommand::write_registers(a.address, a.values);
  const bool with_value = command.get_subcommand("signal")->get_option("SETVALUE")->count() > 0;
  return with_value ? UnitCommand::signal_value(a.signal_id, a.set_value)
                    : UnitCommand::signal_switch(a.signal_id);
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
int through_poller(const Settings& settings, int slave, const UnitCommand& command,
                   ProgramOutput& out, const Log& log) {
  const std::string request = request_line({slave, "", command});
  std::string error;
  const std::optional<std::string> answer =
      control_exchange(settings.control, request, kPollerAnswerTime, error);
  if (!answer) throw SetupError(error);
  const CommandAnswer result = parse_answer(*answer);
  if (!result.outcome) {
    log.error("the poller refused the command: " + result.refusal);
    return kExitRefused;
  }
  if (!out.line(outcome_text(*result.outcome))) return 1;
  return exit_status(*result.outcome);
}

int run_command(const Settings& settings, const CLI::App& command, const ActionArguments& a,
                ProgramOutput& out, const Log& log) {
  const UnitCommand action = chosen_command(command, a);
  const std::vector<UnitChoice> units = chosen_units(settings);
  if (units.size() != 1) {
    throw SetupError("a command goes to one unit: give --slave N");
  }
  const UnitChoice& unit = units.front();
  if (!settings.control.empty()) return through_poller(settings, unit.slave, action, out, log);

  SessionSetup setup = session_setup(settings, log);
  setup.line.slave = unit.slave;
  setup.settings = unit.settings;
  HostSession session(setup, stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line(), log);

  const DeviceCall call = device_call(action);
  const CommandReport report = session.command(call.code, call.input);
  if (report.outcome == CommandOutcome::rejected) {
    log.error("the device refused the command (code " + std::to_string(call.code) + ")");
  } else if (report.run.status == RunOutcome::Status::stopped) {
    log.warning(abandoned_text(call.code, action));
  } else if (report.run.status == RunOutcome::Status::failed) {
    log.error(describe(report.run.failure));
  } else if (report.run.exchanges == 0) {
    log.warning("the device sent no request for the command");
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
    return run_command(settings, *app, arguments, invocation.out, invocation.log);
  }

  ActionArguments arguments;
  const CLI::App* app = nullptr;
};

}  // namespace

std::unique_ptr<Subcommand> command_subcommand() {
  return std::make_unique<CommandCommand>();
}

}  // namespace kv::app
