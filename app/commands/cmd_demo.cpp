/*
 * Shows the host at work without a device: a simulator runs in the background, a session is opened
 * on its port, and one cycle, three commands and a second cycle are carried out. A step that fails
 * does not end the run but clears all_well, which decides the exit status together with whether
 * the output could be written. The lines are gathered and printed at the end, so that with --json
 * the view alone is printed.
 */
#include <cstdio>
#include <memory>

#include "app/base/setup_error.h"
#include "app/commands/line_commands.h"
#include "app/host/host_session.h"
#include "app/host/stop_signal.h"
#include "app/sinks/json_text.h"
#include "sim/background_simulator.h"

namespace kv::app {
namespace {

struct DemoCommand {
  const char* name;
  UnitCommand command;
};

// One line of the summary: what it is, the view's label, and for a number its decimals, unit
// and the scale from the view's number to that unit (the set points are kept in tenths).
struct SummaryRow {
  const char* what;
  const char* label;
  int decimals;
  const char* unit;
  // The set points come in tenths, so with 0.1 a value of 240 is printed as "24.0 °C"; the other
  // rows keep the view's number.
  double scale = 1;
};

// clang-format off
const SummaryRow kSummary[] = {
  {"indoor temperature",  "室内温度", 1, " °C"},
  {"indoor humidity",     "室内湿度", 1, " %"},
  {"temperature setting", "温度设置", 1, " °C", 0.1},
  {"humidity setting",    "湿度设置", 1, " %",  0.1},
  {"unit on/off",         "开关机",   0, ""},
  {"running state",       "运行状态", 0, ""},
};
// clang-format on

std::string value_text(const Json::Value& value, const SummaryRow& row) {
  if (value.isString()) return value.asString();
  // A label the view does not have arrives here as null and is shown as "-", like any other value
  // that is neither text nor a number.
  if (!value.isNumeric()) return "-";
  char text[48];
  std::snprintf(text, sizeof text, "%.*f%s", row.decimals, value.asDouble() * row.scale, row.unit);
  return text;
}

std::string raised_alarms(const Json::Value& view) {
  std::string alarms;
  // The view is const, so looking up a missing member gives null and adds nothing. No alarm object
  // gives "-", which is kept apart from "none", where the object is there and no alarm in it is
  // raised.
  const Json::Value& alert_array = view["AlertArray"];
  if (!alert_array.isObject()) return "-";
  for (const std::string& label : alert_array.getMemberNames()) {
    if (!alert_array[label].asBool()) continue;
    alarms += (alarms.empty() ? "" : ", ") + label;
  }
  return alarms.empty() ? "none" : alarms;
}

std::string cycle_line(const char* name, const CycleReport& report) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", report.seconds);
  if (report.completed) return std::string(name) + ": completed in " + seconds;
  // The place of the failure is added only for a run that failed; one that ended otherwise without
  // completing has no failure to describe.
  return std::string(name) + ": failed" +
         (report.run.status == RunOutcome::Status::failed ? " at " + describe(report.run.failure)
                                                          : std::string());
}

int run_demo(const std::string& plugin, bool json, ProgramOutput& out, const Log& log) {
  // Declared before the session, so that it is destroyed after it: the simulated unit is there for
  // as long as the session has its port open.
  std::unique_ptr<sim::BackgroundSimulator> simulator;
  try {
    simulator = std::make_unique<sim::BackgroundSimulator>(sim::SimulatorOptions{});
  } catch (const std::exception& error) {
    throw SetupError(std::string("cannot start the simulator: ") + error.what());
  }

  SessionSetup setup;
  setup.plugin_path = plugin;
  setup.line.port = simulator->port();
  setup.log = log;
  setup.catch_plugin_output = true;
  HostSession session(setup);
  if (std::optional<LineError> error = session.open_line()) throw SetupError(error->text);

  std::vector<std::string> lines{"kvhost demo: the simulated unit on " + simulator->port() +
                                 ", plug-in " + session.plugin_path()};
  bool all_well = true;
  const CycleReport first = session.poll_cycle();
  lines.push_back(cycle_line("first cycle", first));
  all_well = all_well && first.completed;

  // The set points in tenths, as the unit keeps them.
  const DemoCommand commands[] = {
      {"switch the unit on", UnitCommand::switch_on()},
      {"temperature setting 24", UnitCommand::temperature(240)},
      {"humidity setting 55", UnitCommand::humidity(550)},
  };
  for (const DemoCommand& command : commands) {
    const CommandReport report = session.command(command.command);
    lines.push_back(std::string(command.name) + ": " + outcome_text(report.outcome));
    all_well = all_well && report.outcome == CommandOutcome::confirmed;
  }

  // A second cycle after the commands, so that the view taken below follows them and not only the
  // first reading.
  const CycleReport second = session.poll_cycle();
  lines.push_back(cycle_line("second cycle", second));
  all_well = all_well && second.completed;

  const std::optional<std::string> text = session.view_text();
  // Parsed only if there is a text; the test below asks for the text first, then for a successful
  // parse, then for an object, since the rows look values up by label.
  const JsonText read = text ? read_json(*text, kViewTextLimits) : JsonText{};
  const Json::Value& view = read.value;
  if (!text || !read || !view.isObject()) {
    log.error("demo: the device gave no view");
    return 1;
  }
  // Both conditions belong to the test: 0 needs the view written and all steps well. The lines
  // gathered so far are dropped.
  if (json) return out.line(*text) && all_well ? 0 : 1;

  for (const SummaryRow& row : kSummary) {
    const Json::Value& value = view[row.label];
    lines.push_back(std::string(row.what) + " (" + row.label + "): " + value_text(value, row));
  }
  lines.push_back("alarms raised: " + raised_alarms(view));
  for (const std::string& line : lines) {
    if (!out.line(line)) return 1;
  }
  return all_well ? 0 : 1;
}

class DemoSubcommand : public Subcommand {
  void add_options(CLI::App& demo) override {
    demo.add_option("--plugin", plugin, "the plug-in to load");
    demo.add_flag("--json", json, "print the full view instead of the summary");
  }
  int run(const Invocation& invocation) override {
    install_stop_handlers();
    // Done before run_demo loads the plug-in, so that what the plug-in prints does not mix with
    // the summary or the JSON.
    invocation.out.take_standard_output();
    return run_demo(plugin, json, invocation.out, invocation.log);
  }

  std::string plugin;
  bool json = false;
};

}  // namespace

std::unique_ptr<Subcommand> demo_subcommand() {
  return std::make_unique<DemoSubcommand>();
}

}  // namespace kv::app
