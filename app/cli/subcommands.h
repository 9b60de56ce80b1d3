#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli/history_range.h"
#include "app/cli/settings.h"
#include "app/sinks/program_output.h"
#include "sim/faults.h"

namespace kv::app {

// kvhost poll: polling cycles, one view per completed cycle on standard output.
int run_poll(const Settings& settings, ProgramOutput& out);

// kvhost command ACTION: the arguments of the action, filled by the parser.
struct ActionArguments {
  int value = 0;
  int address = 0;
  std::vector<int> values;
  std::string signal_id;
  std::string set_value;
};

// Adds the actions as subcommands of `command`.
void add_actions(CLI::App& command, ActionArguments& arguments);
int run_command(const Settings& settings, const CLI::App& command, const ActionArguments& arguments,
                ProgramOutput& out);

// kvhost simulate: the unit simulator on a serial port, a new pseudo-terminal or a TCP port.
struct SimulateOptions {
  std::string port;
  bool pty = false;
  std::string tcp;           // HOST:PORT, Modbus TCP
  std::string rtu_over_tcp;  // HOST:PORT, RTU frames over TCP
  int baud = 9600;
  std::string parity = "N";
  int data_bits = 8;
  int stop_bits = 1;
  int slave = 1;
  std::vector<int> slaves;  // several units; `slave` when empty
  std::vector<int> silent;
  int drop_connection_after = -1;
  sim::FaultOptions faults;
  bool verbose = false;
};

void add_simulate_options(CLI::App& simulate, SimulateOptions& options);
int run_simulate(const SimulateOptions& options, ProgramOutput& out);

// kvhost history FILE.db: the stored records as a table, or a summary of the units.
struct HistoryOptions {
  std::string file;
  RangeOptions range;
  std::vector<std::string> points;
  std::string format = "csv";
  bool summary = false;
};

void add_history_options(CLI::App& history, HistoryOptions& options);
int run_history(const HistoryOptions& options, ProgramOutput& out);

// kvhost plot FILE.db: a trend chart of some points, drawn by gnuplot.
struct PlotOptions {
  std::string file;
  RangeOptions range{"", "-24h", ""};
  std::vector<std::string> points;
  std::string output;
};

void add_plot_options(CLI::App& plot, PlotOptions& options);
int run_plot(const PlotOptions& options);

// kvhost demo: simulator, plug-in, two cycles and three commands, then a summary.
int run_demo(const std::string& plugin, bool json, ProgramOutput& out);

}  // namespace kv::app
