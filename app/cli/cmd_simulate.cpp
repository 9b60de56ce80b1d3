/*
 * Sets up a simulated Modbus unit and answers requests on a serial port or a new pseudo-terminal.
 * add_simulate_options lets the parser check each value on its own; run_simulate then checks what
 * the parser cannot, opens the chosen device and hands the resulting SlaveLine to the simulator.
 * Setup failures end in a SetupError before any request is served.
 */
#include <iostream>
#include <memory>

#include "app/cli/subcommands.h"
#include "app/host/setup_error.h"
#include "app/host/stop_signal.h"
#include "sim/pseudo_terminal.h"
#include "sim/simulator.h"
#include "sim/slave_line.h"

namespace kv::app {

void add_simulate_options(CLI::App& simulate, SimulateOptions& o) {
  // Shares are fractions, not percentages: 0.25 stands for a quarter.
  const auto share = CLI::Range(0.0, 1.0);
  auto* port = simulate.add_option("--port", o.port, "serial device to answer on");
  auto* pty = simulate.add_flag("--pty", o.pty, "answer on a new pseudo-terminal; prints its path");
  // The parser refuses the two together; that neither was given is found only in run_simulate.
  port->excludes(pty);
  simulate.add_option("--baud", o.baud, "line speed in baud (--port)")->capture_default_str();
  simulate.add_option("--parity", o.parity, "parity: N, E or O (--port)")
      ->capture_default_str()
      ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case));
  simulate.add_option("--data-bits", o.data_bits, "data bits (--port)")
      ->capture_default_str()
      ->check(CLI::Range(5, 8));
  simulate.add_option("--stop-bits", o.stop_bits, "stop bits (--port)")
      ->capture_default_str()
      ->check(CLI::Range(1, 2));
  // Modbus gives single units the addresses 1 to 247; 0 is the broadcast address.
  simulate.add_option("--slave", o.slave, "slave address of the unit")
      ->capture_default_str()
      ->check(CLI::Range(1, 247));
  simulate.add_option("--drop", o.faults.drop, "share of requests left unanswered")->check(share);
  simulate.add_option("--corrupt", o.faults.corrupt, "share of answers sent with a bad CRC")
      ->check(share);
  simulate
      .add_option("--exception", o.faults.exception, "share of requests answered with an exception")
      ->check(share);
  simulate
      .add_option("--exception-code", o.faults.exception_code, "the exception code of --exception")
      ->capture_default_str()
      ->check(CLI::Range(1, 255));
  simulate
      .add_option("--wrong-slave", o.faults.wrong_slave,
                  "share of answers sent from another slave address")
      ->check(share);
  simulate
      .add_option("--short", o.faults.short_frame,
                  "share of answers cut off after their first half")
      ->check(share);
  simulate
      .add_option("--wrong-echo", o.faults.wrong_echo,
                  "share of writes refused, echoing another value")
      ->check(share);
  simulate.add_option("--delay-ms", o.faults.delay_ms, "delay of every answer, in milliseconds")
      ->check(CLI::NonNegativeNumber);
  simulate
      .add_option("--fault-address", o.faults.address,
                  "only requests that name this address misbehave")
      ->check(CLI::Range(0, 0xFFFF));
  simulate.add_option("--fault-limit", o.faults.limit, "misbehave this many times at most")
      ->check(CLI::NonNegativeNumber);
  simulate.add_option("--seed", o.faults.seed, "seed of the fault draws")->capture_default_str();
  simulate.add_flag("--verbose", o.verbose, "one line per request on standard error");
}

int run_simulate(const SimulateOptions& o, ProgramOutput& out) {
  if (o.port.empty() && !o.pty) throw SetupError("simulate needs --port DEV or --pty");
  // A null result means the fault plan is usable. This comes before any device is opened.
  if (const char* reason = sim::FaultPlan::invalid_reason(o.faults)) throw SetupError(reason);

  sim::SimulatorOptions options;
  options.slave = o.slave;
  options.faults = o.faults;
  options.verbose = o.verbose;

  std::string error;
  // Declared before the line so that it is destroyed after it, since the line works on this
  // terminal's descriptor.
  sim::PseudoTerminal pty;
  std::unique_ptr<sim::SlaveLine> line;
  if (o.pty) {
    if (!pty.open(error)) throw SetupError(error);
    line = sim::SlaveLine::on_descriptor(pty.ptm_fd(), pty.pts_path(), o.slave, error);
  } else {
    // The parser accepts parity in either case but leaves the text as typed, so e becomes E here.
    // Its check admits one-letter texts only, so parity[0] is there to read.
    sim::SerialPort port{o.port, o.baud, static_cast<char>(std::toupper(o.parity[0])), o.data_bits,
                         o.stop_bits};
    line = sim::SlaveLine::on_serial_port(port, o.slave, error);
  }
  if (!line) throw SetupError(error);
  // The path is known only once the terminal is open, and it must be out before serve starts, or
  // no master would know where to connect. Failing to print it therefore ends the run.
  if (o.pty && !out.line(pty.pts_path())) return 1;

  sim::Simulator simulator(options, &std::cerr);
  return simulator.serve(*line, stop_fd());
}

}  // namespace kv::app
