/*
 * Sends one command to one unit, either through the control socket of a running poller or over a
 * line that it opens itself. The words after the action are taken as plain text, put together
 * again and read by parse_command, so that both ways start from the same UnitCommand, already held
 * to the site's limits. A unit given by name goes to the poller, which knows the names; otherwise
 * the control socket is used when one is set, and the line only when none is. Either way the
 * outcome is printed and then turned into the exit status.
 */
#include <memory>

#include "app/base/command_parser.h"
#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/base/site_name.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/session_setup.h"
#include "app/host/command_rules.h"
#include "app/host/control_protocol.h"
#include "app/host/control_socket.h"
#include "app/host/host_session.h"
#include "app/host/stop_signal.h"
#include "app/host/unit_commands.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/units.h"

namespace kv::app {
namespace {

// The status when the poller answers with a refusal instead of an outcome; it is the 2 that the
// help gives for usage and setup errors.
constexpr int kExitRefused = 2;
// The poller answers once the unit has: a few attempts of up to a minute each at most.
constexpr auto kPollerAnswerTime = std::chrono::minutes(10);

// The signal ids the device knows, for the help: the set points are written through them,
// since the fixed codes 106 and 110 take whole units only.
std::string signal_help() {
  std::string text = "Signal ids (kvhost command signal ID [SETVALUE]):\n";
  for (const SignalRow& signal : kSignals) {
    const bool switches = signal.code == kSignalSwitch;
    // Several rows may act as the same action. The action's word is shown for a row only if
    // signal_for leads back to that very row, which is why addresses are compared, or if the row
    // is a switch.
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

// The chosen action as a command of the vocabulary: its words as they were given, read by
// parse_command and held to the settings' limits.
UnitCommand chosen_command(const CLI::App& command, const Settings& settings) {
  // front() relies on require_subcommand(1, 1) in add_actions: parsing fails unless exactly one
  // action was given.
  const CLI::App* action = command.get_subcommands().front();
  std::vector<std::string> words{action->get_name()};
  for (const CLI::Option* option : action->get_options()) {
    // Flags such as --help belong to the action's options too and are no part of the command. The
    // positionals come in the order in which add_actions defined them, so START 10 with the values
    // 1 and 2 gives the action's name, then "10", "1", "2".
    if (!option->get_positional()) continue;
    words.insert(words.end(), option->results().begin(), option->results().end());
  }
  ParsedCommand parsed = parse_command(words, CommandScope::commissioning,
                                       unit_command_rules(set_point_limits_of(settings)));
  // Without a command, refusal holds the reason, which ends the run as a setup error before a
  // socket or line is opened.
  if (!parsed.command) throw SetupError(parsed.refusal);
  return std::move(*parsed.command);
}

int exit_status(CommandOutcome outcome) {
  // There is no default case, so that a compiler can warn when an outcome is added and not handled
  // here; the return after the switch covers a value outside the enumeration.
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

// The actions as subcommands, each by its word; what follows it is taken as text, a word each,
// and read by parse_command as every origin's words are.
void add_actions(CLI::App& command) {
  const auto action = [&command](UnitAction which, const std::string& help) {
    CLI::App* sub = command.add_subcommand(action_name(which), help);
    // Lets options that the action does not know go up to the command, so that --slave may also
    // follow the action.
    sub->fallthrough();
    return sub;
  };
  const auto words = [](CLI::App* sub, const char* name, const std::string& help) {
    // No variable is bound and the callback is empty: the words stay in the option's results,
    // where chosen_command picks them up. Each option takes one word unless the caller changes
    // that.
    return sub->add_option(name, CLI::callback_t{}, help)->type_name("TEXT")->expected(1);
  };
  const auto set_point = [](UnitAction which) {
    // The help shows the range of a default SetPointLimits, since no settings are at hand here;
    // the site's own limits are applied in chosen_command.
    const SetPointRange widest = SetPointLimits().of(which);
    return std::string(commanded_set_point(which)->unit) + " to a tenth (23.5 or 23,5), " +
           tenths_text(widest.lowest) + " to " + tenths_text(widest.highest) +
           " or within the site's \"set-point-limits\"";
  };
  command.require_subcommand(1, 1);
  action(UnitAction::on, "switch the unit on (code 100)");
  action(UnitAction::off, "switch the unit off (code 102)");
  words(action(UnitAction::temperature,
               "set the temperature setting (holding register 40, in tenths of °C)"),
        "CELSIUS", set_point(UnitAction::temperature))
      ->type_name("NUMBER")
      ->required();
  words(action(UnitAction::humidity,
               "set the humidity setting (holding register 39, in tenths of %RH)"),
        "PERCENT", set_point(UnitAction::humidity))
      ->type_name("NUMBER")
      ->required();
  command.footer(signal_help());
  CLI::App* reg = action(UnitAction::write_register, "write one holding register (code 206)");
  words(reg, "ADDR", "register address, 0 to 65535")->required();
  words(reg, "VALUE", "value, 0 to 65535")->required();
  CLI::App* regs =
      action(UnitAction::write_registers, "write consecutive holding registers (code 210)");
  words(regs, "START", "first register address")->required();
  // Overrides the single word set by the helper: at least one value, with no upper count set on
  // the option itself.
  words(regs, "VALUE", "values, 1 to 123, each 0 to 65535")
      ->required()
      ->expected(1, -1)
      ->allow_extra_args();
  CLI::App* signal =
      action(UnitAction::signal_switch,
             "switch by signal id (code 320), or set a value by signal id (code 310)");
  words(signal, "ID", "signal id (see below)")->required();
  // Not required, because switching by signal id takes the ID alone; only setting a value needs
  // the second word.
  words(signal, "SETVALUE", "value, as decimal text (see the ids below)");
}

// Through a running poller: it performs the command between two of its exchanges.
int through_poller(const Settings& settings, const ControlRequest& target, ProgramOutput& out,
                   const Log& log) {
  const std::string request = request_line(target);
  std::string error;
  const std::optional<std::string> answer =
      control_exchange(settings.control, request, kPollerAnswerTime, error);
  // No answer means that the exchange itself failed, with the reason in error. That is a setup
  // error, unlike a refusal, which is an answer from the poller.
  if (!answer) throw SetupError(error);
  const CommandAnswer result = parse_answer(*answer);
  if (!result.outcome) {
    log.error("the poller refused the command: " + result.refusal);
    return kExitRefused;
  }
  // The exit status tells of the command only if its outcome could be written; otherwise it is 1,
  // whatever the unit did.
  if (!out.line(outcome_text(*result.outcome))) return 1;
  return exit_status(*result.outcome);
}

int run_command(const Settings& settings, const CLI::App& command, ProgramOutput& out,
                const Log& log) {
  // Read before the unit and the way to it are chosen, so that wrong words or a value beyond the
  // limits fail without anything being opened.
  const UnitCommand action = chosen_command(command, settings);
  // A unit named for the poller to find among its own.
  if (!settings.unit_names.empty()) {
    // Names and slave numbers are counted together: one name with one --slave makes two units and
    // is refused, just as two names are.
    if (settings.unit_names.size() + settings.slaves.size() != 1) {
      throw SetupError("a command goes to one unit: give --slave N");
    }
    // The request carries slave 0 and the name here, but the slave number and an empty name
    // further down, so the poller is given one of the two to find the unit by.
    return through_poller(settings, {0, settings.unit_names.front(), action}, out, log);
  }
  const std::vector<UnitChoice> units = chosen_units(settings);
  // Settings that describe several units need a choice; the message lists each with the --slave
  // number that picks it.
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
  // The chosen unit's slave number and settings replace those of the general setup; this has to be
  // done before the session is built from it.
  setup.line.slave = unit.slave;
  setup.settings = unit.settings;
  HostSession session(setup, stop_requested);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);
  const LineReporting reporting(settings, session.line(), log);

  const DeviceCall call = device_call(action);
  const CommandReport report = session.command(call.code, call.input);
  // These branches only choose what to log. The run's own end is looked at first, then the
  // outcome, and a run without a single exchange is mentioned last; the outcome is printed in each
  // of these cases.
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
    options.add({"control", "units", "set-point-limits"});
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
    add_actions(command);
  }
  // With a control socket or a site the poller holds the line, so no settings for one are asked
  // for.
  bool needs_line() const override { return settings.control.empty() && site.empty(); }
  int run_with(const Invocation& invocation) override {
    // Set once more just before the run, so that --site decides whatever settings.control holds by
    // then.
    if (!site.empty()) settings.control = site_control_socket(site);
    return run_command(settings, *app, invocation.out, invocation.log);
  }

  std::string site;
  // Set in add_arguments and read in run_with, when the parsed action is looked up; the command is
  // not owned here.
  const CLI::App* app = nullptr;
};

}  // namespace

std::unique_ptr<Subcommand> command_subcommand() {
  return std::make_unique<CommandCommand>();
}

}  // namespace kv::app
