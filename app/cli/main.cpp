// kvhost: the host program for the kv7120pd9hx2 plug-in. It loads the plug-in as the
// monitoring framework does and drives it over Modbus RTU; it also simulates the unit.
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "app/cli/setting_options.h"
#include "app/cli/subcommands.h"
#include "app/cli/version.h"
#include "app/host/setup_error.h"
#include "app/host/stop_signal.h"
#include "app/sinks/program_output.h"

#include "view/tools/decode.h"
#include "view/tools/fields.h"
#include "view/tools/point_list.h"

namespace {

using kv::app::SettingOptions;
using kv::app::Settings;

constexpr int kUsageError = 2;

int run_decode(const std::string& file, bool pretty) {
  if (file == "-") return kv::tools::run_decode(std::cin, pretty, std::cout, std::cerr);
  std::ifstream input(file, std::ios::binary);
  if (!input) {
    std::cerr << "kvhost: cannot read " << file << std::endl;
    return kUsageError;
  }
  return kv::tools::run_decode(input, pretty, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "kvhost: loads the kv7120pd9hx2 plug-in and supervises the units of a Modbus line (serial, "
      "Modbus TCP or RTU over TCP)"};
  app.require_subcommand(1);
  // A usage error is one line; --help says the rest.
  app.failure_message([](const CLI::App*, const CLI::Error& error) {
    return std::string("kvhost: ") + error.what() + " (see --help)\n";
  });
  app.set_version_flag("--version", kv::app::version_text,
                       "print the version of kvhost, and the soname and build id of the plug-in "
                       "it loads by default");
  std::string settings_file;
  app.add_option("--settings", settings_file,
                 "settings file: a JSON object with any of the flags by name, and \"appSetting\"")
      ->check(kv::app::not_empty());

  Settings poll_settings;
  CLI::App* poll = app.add_subcommand("poll", "run polling cycles; prints one view per cycle");
  poll->fallthrough();
  SettingOptions poll_options(*poll, poll_settings);
  poll_options.add_serial_settings();
  poll_options.add({"interval", "cycles", "history", "keep-days", "keep-records", "resume",
                    "pretty", "format", "control", "units", "mqtt", "mqtt-prefix", "mqtt-command",
                    "mqtt-cafile", "metrics-listen"});
  poll_options.add_file_only({"mqtt-username", "mqtt-password"});

  Settings command_settings;
  kv::app::ActionArguments action;
  CLI::App* command =
      app.add_subcommand("command", "send one command and wait for the unit's answer");
  command->fallthrough();
  SettingOptions command_options(*command, command_settings);
  command_options.add_serial_settings();
  command_options.add({"control", "units"});
  kv::app::add_actions(*command, action);

  Settings read_settings;
  kv::app::RawReadArguments read_arguments;
  CLI::App* read = app.add_subcommand(
      "read", "read coils or holding registers straight on the line, without the plug-in");
  read->fallthrough();
  SettingOptions read_options(*read, read_settings);
  read_options.add_line_settings();
  kv::app::add_read_arguments(*read, read_arguments);

  Settings write_settings;
  kv::app::RawWriteArguments write_arguments;
  CLI::App* write = app.add_subcommand(
      "write", "write one coil or holding register straight on the line, without the plug-in");
  write->fallthrough();
  SettingOptions write_options(*write, write_settings);
  write_options.add_line_settings();
  kv::app::add_write_arguments(*write, write_arguments);

  Settings watch_settings;
  CLI::App* watch = app.add_subcommand(
      "watch",
      "poll like poll, showing each unit live: a screen on a terminal, else a line per "
      "cycle");
  watch->fallthrough();
  SettingOptions watch_options(*watch, watch_settings);
  watch_options.add_serial_settings();
  watch_options.add({"interval", "cycles", "history", "resume"});

  Settings probe_settings;
  CLI::App* probe = app.add_subcommand(
      "probe", "try each block of the polling chain once; a line per block and a verdict");
  probe->fallthrough();
  SettingOptions probe_options(*probe, probe_settings);
  probe_options.add_serial_settings();

  Settings scan_settings;
  scan_settings.timeout_ms = 100;  // an absent slave costs this much, twice
  scan_settings.retries = 0;
  kv::app::ScanArguments scan_arguments;
  CLI::App* scan = app.add_subcommand(
      "scan", "find the slave addresses that answer, and which of them look like this unit");
  scan->fallthrough();
  SettingOptions scan_options(*scan, scan_settings);
  scan_options.add_serial_settings();
  kv::app::add_scan_arguments(*scan, scan_arguments);

  kv::app::SimulateOptions simulate_options;
  CLI::App* simulate = app.add_subcommand(
      "simulate", "simulate units on a serial port, a pseudo-terminal, Modbus TCP or RTU over TCP");
  kv::app::add_simulate_options(*simulate, simulate_options);

  std::string demo_plugin;
  bool demo_json = false;
  CLI::App* demo =
      app.add_subcommand("demo", "simulator, plug-in, two cycles and three commands, summary");
  demo->add_option("--plugin", demo_plugin, "the plug-in to load");
  demo->add_flag("--json", demo_json, "print the full view instead of the summary");

  std::string decode_file;
  bool decode_pretty = false;
  CLI::App* decode = app.add_subcommand("decode", "print the view of a stored record");
  decode->add_option("FILE", decode_file, "a stored record, or - for standard input")->required();
  decode->add_flag("--pretty", decode_pretty, "indented, labels as UTF-8");
  CLI::App* fields =
      app.add_subcommand("fields", "list every field of the view and the point keys of outputs");
  std::string fields_format = "markdown";
  fields
      ->add_option("--format", fields_format,
                   "markdown: the field reference and the points; csv or json: the points")
      ->check(CLI::IsMember({"markdown", "csv", "json"}))
      ->capture_default_str();

  kv::app::HistoryOptions history_options;
  CLI::App* history = app.add_subcommand(
      "history", "print the records of a history database as a table, or a summary of its units");
  kv::app::add_history_options(*history, history_options);
  kv::app::PlotOptions plot_options;
  CLI::App* plot = app.add_subcommand(
      "plot", "draw a trend chart of some points of a history database (SVG or PNG, by gnuplot)");
  kv::app::add_plot_options(*plot, plot_options);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error) == 0 ? 0 : kUsageError;
  }

  kv::app::ProgramOutput out;
  try {
    if (decode->parsed()) return run_decode(decode_file, decode_pretty);
    if (fields->parsed()) {
      switch (kv::tools::list_format(fields_format).value_or(kv::tools::ListFormat::markdown)) {
        case kv::tools::ListFormat::markdown:
          kv::tools::print_fields(std::cout);
          break;
        case kv::tools::ListFormat::csv:
          kv::tools::print_points_csv(std::cout);
          break;
        case kv::tools::ListFormat::json:
          kv::tools::print_points_json(std::cout);
          break;
      }
      if (std::cout.flush()) return 0;
      std::cerr << "kvhost: cannot write to standard output" << std::endl;
      return 1;
    }
    if (history->parsed()) return kv::app::run_history(history_options, out);
    if (plot->parsed()) return kv::app::run_plot(plot_options);
    kv::app::install_stop_handlers();
    if (simulate->parsed()) return kv::app::run_simulate(simulate_options, out);

    out.take_standard_output();
    if (poll->parsed()) {
      poll_options.finish(settings_file, true);
      kv::app::warn_if_secret_readable(settings_file, poll_settings);
      return kv::app::run_poll(poll_settings, out);
    }
    if (command->parsed()) {
      command_options.finish(settings_file, command_settings.control.empty());
      return kv::app::run_command(command_settings, *command, action, out);
    }
    if (read->parsed()) {
      read_options.finish(settings_file, true);
      return kv::app::run_read(read_settings, read_arguments, out);
    }
    if (write->parsed()) {
      write_options.finish(settings_file, true);
      return kv::app::run_write(write_settings, write_arguments, out);
    }
    if (watch->parsed()) {
      watch_options.finish(settings_file, true);
      return kv::app::run_watch(watch_settings, out);
    }
    if (probe->parsed()) {
      probe_options.finish(settings_file, true);
      return kv::app::run_probe(probe_settings, out);
    }
    if (scan->parsed()) {
      scan_options.finish(settings_file, true);
      return kv::app::run_scan(scan_settings, scan_arguments, out);
    }
    if (demo->parsed()) return kv::app::run_demo(demo_plugin, demo_json, out);
  } catch (const kv::app::SetupError& error) {
    std::cerr << "kvhost: " << error.what() << std::endl;
    return kUsageError;
  } catch (const std::exception& error) {
    std::cerr << "kvhost: " << error.what() << std::endl;
    return 1;
  }
  return kUsageError;
}
