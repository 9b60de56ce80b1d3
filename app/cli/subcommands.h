#pragma once

#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/cli/history_range.h"
#include "app/cli/settings.h"
#include "app/host/host_session.h"
#include "app/sinks/cycle_sink.h"
#include "app/sinks/program_output.h"
#include "sim/faults.h"

namespace kv::app {

// kvhost poll: polling cycles, one view per completed cycle on standard output.
int run_poll(const Settings& settings, ProgramOutput& out);
// The polling cycles of poll and watch, each completed cycle shown by `display`; the exit
// status of poll.
int run_polling(const Settings& settings, CycleSink& display);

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

// kvhost read TABLE ADDR COUNT and kvhost write TABLE ADDR VALUE: straight on the line.
struct RawReadArguments {
  std::string table;
  int address = 0;
  int count = 1;
};
struct RawWriteArguments {
  std::string table;
  int address = 0;
  int value = 0;
};
void add_read_arguments(CLI::App& read, RawReadArguments& arguments);
void add_write_arguments(CLI::App& write, RawWriteArguments& arguments);
int run_read(const Settings& settings, const RawReadArguments& arguments, ProgramOutput& out);
int run_write(const Settings& settings, const RawWriteArguments& arguments, ProgramOutput& out);

// kvhost probe: each block of the polling chain and what the unit answered to it.
struct ProbedBlock {
  int step;
  PendingRequest request;
  std::optional<LineError> error;  // none: answered
};
// Walks the device's chain from RefreshStatus, each block tried whatever became of the one
// before, at most `max_blocks`.
std::vector<ProbedBlock> probe_blocks(HostSession& session, int retries, int max_blocks);
int run_probe(const Settings& settings, ProgramOutput& out);

// kvhost scan [--slaves LIST]: which addresses answer, and whether each looks like this unit.
struct ScanArguments {
  std::string slaves = "1-247";
};
// "1-247", "1,2,10-20": the addresses, each 1 to 247; nothing for any other text.
std::optional<std::vector<int>> slave_list(const std::string& text);
void add_scan_arguments(CLI::App& scan, ScanArguments& arguments);
int run_scan(const Settings& settings, const ScanArguments& arguments, ProgramOutput& out);

// kvhost watch: polls like poll; a screen redrawn after each cycle on a terminal, else a line
// per cycle.
int run_watch(const Settings& settings, ProgramOutput& out);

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
