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
         "4 rejected by the device, or by the unit with a Modbus exception (named on standard\n"
         "error, never retried).";
}

// A set point as the user writes it, digits and a fraction after a point ("23.5"), within
// what every origin offers for it; "" when it is one.
std::string set_point_error(UnitAction action, const std::string& text) {
  const CommandedSetPoint* set_point = commanded_set_point(action);
  const std::optional<long> tenths = tenths_of(text);
  if (!tenths) return "must be a number such as 23.5, not " + text;
  if (set_point == nullptr || (*tenths >= set_point->lowest && *tenths <= set_point->highest)) {
    return "";
  }
  return "must be " + tenths_text(set_point->lowest) + " to " + tenths_text(set_point->highest) +
         ", not " + text;
}

const SignalRow* signal_named(const std::string& id) {
  for (const SignalRow& signal : kSignals) {
    if (id == signal.id) return &signal;
  }
  return nullptr;
}

// "601500201001 (switch the unit on), ...": what `signal` takes.
std::string signal_list() {
  std::string text;
  for (const SignalRow& signal : kSignals) {
    text += (text.empty() ? "" : ", ") + std::string(signal.id) + " (" + signal.what + ")";
  }
  return text;
}

std::string signal_id_check(const std::string& id) {
  return signal_named(id) != nullptr ? ""
                                     : "unknown signal id " + id + "; the ids: " + signal_list();
}

// A signal id that switches takes no value; one that sets a value takes one, within its set
// point's range. Checked before anything is opened.
void check_signal(const std::string& id, const std::optional<std::string>& value) {
  const SignalRow* signal = signal_named(id);
  if (signal == nullptr) throw SetupError("signal: " + signal_id_check(id));
  const bool switches = signal->code == kSignalSwitch;
  if (switches && value) {
    throw SetupError("signal " + id + " switches the unit (" + signal->what +
                     ") and takes no SETVALUE");
  }
  if (!switches && !value) {
    static const std::string prefix = "SETVALUE: ";
    const std::string what = signal->what;
    throw SetupError("signal " + id + " sets a value and needs a SETVALUE (" +
                     (what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what) + ")");
  }
  if (!switches) {
    const std::string error = set_point_error(signal->acts_as, *value);
    if (!error.empty()) throw SetupError("signal " + id + " SETVALUE " + error);
  }
}

// The chosen action as a command of the vocabulary.
UnitCommand chosen_command(const CLI::App& command, const ActionArguments& a) {
  const auto chosen = [&](const char* name) { return command.get_subcommand(name)->parsed(); };
  if (chosen("on")) return UnitCommand::switch_on();
  if (chosen("off")) return UnitCommand::switch_off();
  if (chosen("temperature")) return UnitCommand::temperature(tenths_of(a.set_value).value_or(0));
  if (chosen("humidity")) return UnitCommand::humidity(tenths_of(a.set_value).value_or(0));
  if (chosen("register")) return UnitCommand::write_register(a.address, a.value);
  if (chosen("registers")) {
    if (a.address + static_cast<int>(a.values.size()) - 1 > 0xFFFF) {
      throw SetupError("registers: the last register would be past 65535");
    }
    return UnitCommand::write_registers(a.address, a.values);
  }
  const bool with_value = command.get_subcommand("signal")->get_option("SETVALUE")->count() > 0;
  check_signal(a.signal_id, with_value ? std::optional<std::string>(a.set_value) : std::nullopt);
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
  const auto setting = [](UnitAction action) {
    return CLI::Validator(
        [action](const std::string& text) { return set_point_error(action, text); }, "NUMBER");
  };
  const auto range = [](UnitAction action) {
    const CommandedSetPoint* set_point = commanded_set_point(action);
    return set_point == nullptr
               ? std::string()
               : tenths_text(set_point->lowest) + " to " + tenths_text(set_point->highest);
  };
  command
      .add_subcommand("temperature",
                      "set the temperature setting (holding register 40, in tenths of °C)")
      ->fallthrough()
      ->add_option("CELSIUS", a.set_value, "°C to a tenth, " + range(UnitAction::temperature))
      ->required()
      ->check(setting(UnitAction::temperature));
  command
      .add_subcommand("humidity",
                      "set the humidity setting (holding register 39, in tenths of %RH)")
      ->fallthrough()
      ->add_option("PERCENT", a.set_value, "%RH to a tenth, " + range(UnitAction::humidity))
      ->required()
      ->check(setting(UnitAction::humidity));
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
  signal->add_option("ID", a.signal_id, "signal id (see below)")
      ->required()
      ->check(CLI::Validator(signal_id_check, "ID"));
  signal->add_option("SETVALUE", a.set_value, "value, as decimal text (see the ids below)");
}

// Through a running poller: it performs the command between two of its exchanges.
int through_poller(const Settings& settings, const ControlRequest& target, ProgramOutput& out,
                   const Log& log) {
  const std::string request = request_line(target);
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
  // A unit named for the poller to find among its own.
  if (!settings.unit_names.empty()) {
    if (settings.unit_names.size() + settings.slaves.size() != 1) {
      throw SetupError("a command goes to one unit: give --slave N");
    }
    return through_poller(settings, {0, settings.unit_names.front(), action}, out, log);
  }
  const std::vector<UnitChoice> units = chosen_units(settings);
  if (units.size() != 1) {
    std::string known;
    for (const UnitChoice& unit : units) {
      known +=
          (known.empty() ? "" : ", ") + unit.name + " (--slave " + std::to_string(unit.slave) + ")";
    }
    throw SetupError("a command goes to one unit: give --slave N" +
                     (known.empty() ? std::string() : "; the units: " + known));
  }
  const UnitChoice& unit = units.front();
  if (!settings.control.empty())
    return through_poller(settings, {unit.slave, "", action}, out, log);

  SessionSetup setup = session_setup(settings, log);
  setup.line.slave = unit.slave;
  setup.settings = unit.settings;
  HostSession session(setup, stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line(), log);

  const DeviceCall call = device_call(action);
  const CommandReport report = session.command(call.code, call.input);
  if (report.run.status == RunOutcome::Status::stopped) {
    log.warning(abandoned_text(call.code, action));
  } else if (report.run.status == RunOutcome::Status::failed) {
    log.error(describe(report.run.failure));
  } else if (report.outcome == CommandOutcome::rejected) {
    log.error("the device refused the command (code " + std::to_string(call.code) + ")");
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
    settings.poller_names_units = true;
  }
  void add_arguments(CLI::App& command) override {
    app = &command;
    command
        .add_option("--site", site,
                    "hand the command to the service of site NAME (kvhost@NAME), through its "
                    "control socket /run/kvhost/NAME/control.sock")
        ->check([](const std::string& name) { return invalid_site(name).value_or(""); })
        ->each([this](const std::string& name) { settings.control = site_control_socket(name); })
        ->excludes(command.get_option("--control"));
    add_actions(command, arguments);
  }
  bool needs_line() const override { return settings.control.empty() && site.empty(); }
  int run_with(const Invocation& invocation) override {
    if (!site.empty()) settings.control = site_control_socket(site);
    return run_command(settings, *app, arguments, invocation.out, invocation.log);
  }

  std::string site;

  ActionArguments arguments;
  const CLI::App* app = nullptr;
};

}  // namespace

std::unique_ptr<Subcommand> command_subcommand() {
  return std::make_unique<CommandCommand>();
}

}  // namespace kv::app
