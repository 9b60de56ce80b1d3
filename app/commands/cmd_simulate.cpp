/*
 * Runs the unit simulator on one endpoint: a serial device, a new pseudo-terminal or a listening
 * TCP port. The parser fills one options struct and checks each option by itself; run_simulate
 * then checks the combinations, copies the choices into the simulator's own options, opens the
 * endpoint and serves it. Where a master has to be told the address, it is printed once the
 * endpoint is open and before serving starts. The stop handlers are installed ahead of all this,
 * since serving is given the stop descriptor. Bad options and failed opens are thrown as
 * SetupError.
 */
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "app/base/net_address.h"
#include "app/base/setup_error.h"
#include "app/base/text_checks.h"
#include "app/commands/line_commands.h"
#include "app/host/stop_signal.h"
#include "sim/faults.h"
#include "sim/pseudo_terminal.h"
#include "sim/serial_line.h"
#include "sim/simulator.h"
#include "sim/tcp_listener.h"

namespace kv::app {
namespace {

// kvhost simulate: the unit simulator on a serial port, a new pseudo-terminal or a TCP port.
struct SimulateOptions {
  // An empty text means that this transport was not chosen; the same holds for `tcp` and
  // `rtu_over_tcp`.
  std::string port;
  bool pty = false;
  std::string tcp;           // HOST:PORT, Modbus TCP
  std::string rtu_over_tcp;  // HOST:PORT, RTU frames over TCP
  int baud = 9600;
  // Tells a typed --baud 9600 from the default, which the number alone cannot. The parser's
  // command owns the option, so that command has to live until run_simulate has asked.
  const CLI::Option* baud_given = nullptr;  // with --pty: the speed of the line, paced
  std::string parity = "N";
  int data_bits = 8;
  int stop_bits = 1;
  int slave = 1;
  std::vector<int> slaves;  // several units; `slave` when empty
  std::vector<int> silent;
  // -1 means that the option was not given; 0 is already a valid request, so run_simulate tests
  // for >= 0.
  int drop_connection_after = -1;
  sim::FaultOptions faults;
  bool drift = false;
  bool verbose = false;
};

// HOST:PORT, ":PORT" or "PORT" (the host then 127.0.0.1), a free port for 0.
constexpr HostPortForm kListenForm{"127.0.0.1", 0};

// An empty result accepts the text. The check uses the same parser and form as listen_on, so an
// address that passes here is read the same way there.
const CLI::Validator kListenAddress(
    [](std::string& text) {
      return parse_host_port(text, kListenForm) ? std::string()
                                                : "HOST:PORT expected, with PORT 0 to 65535, an "
                                                  "IPv6 host in brackets: " +
                                                      quoted_text(text);
    },
    "HOST:PORT");

// `where` receives the listener's own address and not the text typed: with port 0 the number is
// known only once the listener is open. It is left untouched when listening fails and SetupError
// is thrown.
std::unique_ptr<sim::Endpoint> listen_on(const std::string& text, sim::Framing framing,
                                         std::string& where) {
  const HostPort address = parse_host_port(text, kListenForm).value_or(HostPort{});
  std::string error;
  auto listener = sim::TcpListener::listen({address.host, address.port}, framing, error);
  if (!listener) throw SetupError(error);
  where = listener->address();
  return listener;
}

void add_simulate_options(CLI::App& simulate, SimulateOptions& o) {
  const auto share = CLI::Range(0.0, 1.0);
  CLI::Option* transports[] = {
      simulate.add_option("--port", o.port, "serial device to answer on"),
      simulate.add_flag("--pty", o.pty, "answer on a new pseudo-terminal; prints its path"),
      simulate
          .add_option("--tcp", o.tcp,
                      "listen for Modbus TCP on HOST:PORT (127.0.0.1 when HOST is left out, a "
                      "free port for 0); prints the address listened on")
          ->check(kListenAddress),
      simulate
          .add_option("--rtu-over-tcp", o.rtu_over_tcp,
                      "listen on HOST:PORT for RTU frames over TCP; prints the address listened on")
          ->check(kListenAddress),
  };
  // Makes the four transports exclude one another in pairs, so a fifth need only be added to the
  // array. The test skips an option's pairing with itself, which CLI11 refuses.
  for (CLI::Option* one : transports) {
    for (CLI::Option* other : transports) {
      if (one != other) one->excludes(other);
    }
  }
  o.baud_given =
      simulate
          .add_option("--baud", o.baud,
                      "line speed in baud (--port; with --pty the speed of the line it stands "
                      "for: a master at another speed is not answered, as a unit would read "
                      "noise, and each frame takes its time on such a line)")
          ->capture_default_str();
  simulate.add_option("--parity", o.parity, "parity: N, E or O (--port)")
      ->capture_default_str()
      ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case));
  simulate.add_option("--data-bits", o.data_bits, "data bits (--port)")
      ->capture_default_str()
      ->check(CLI::Range(5, 8));
  simulate.add_option("--stop-bits", o.stop_bits, "stop bits (--port)")
      ->capture_default_str()
      ->check(CLI::Range(1, 2));
  // One check for the four options that take a slave address; for the lists it is applied to each
  // number after the split at the commas.
  const auto slave_address = CLI::Range(1, 247);
  auto* slave = simulate.add_option("--slave", o.slave, "slave address of the unit")
                    ->capture_default_str()
                    ->check(slave_address);
  // Excludes --slave as typed, not its default: --slaves 1,2,3 by itself is accepted although
  // `slave` still holds 1.
  simulate
      .add_option("--slaves", o.slaves,
                  "several units on the line, one per slave address: 1,2,3; each keeps its own "
                  "state")
      ->delimiter(',')
      ->check(slave_address)
      ->excludes(slave);
  simulate.add_option("--silent", o.silent, "served slave addresses that never answer (unplugged)")
      ->delimiter(',')
      ->check(slave_address);
  simulate
      .add_option("--drop-connection-after", o.drop_connection_after,
                  "close the first TCP connection after this many answers")
      ->check(CLI::NonNegativeNumber);
  simulate.add_option("--drop", o.faults.drop, "share of requests left unanswered")->check(share);
  simulate
      .add_option("--corrupt", o.faults.corrupt,
                  "share of answers sent with a bad CRC (Modbus TCP: another transaction id)")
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
  simulate.add_option("--fault-slave", o.faults.slave, "only requests to this slave misbehave")
      ->check(slave_address);
  simulate.add_option("--fault-limit", o.faults.limit, "misbehave this many times at most")
      ->check(CLI::NonNegativeNumber);
  simulate.add_flag("--drift", o.drift,
                    "the measurements move as a running unit's do: each a bounded random walk "
                    "read with a sensor's noise, the limit alarms raised and cleared with "
                    "them, now and then another alarm, the running time counting");
  simulate.add_option("--seed", o.faults.seed, "seed of the fault draws and of the drift")
      ->capture_default_str();
  simulate.add_flag("--verbose", o.verbose, "one line per request on standard error");
}

int run_simulate(const SimulateOptions& o, ProgramOutput& out, const Log& log) {
  const bool listens = !o.tcp.empty() || !o.rtu_over_tcp.empty();
  // The parser sees to it that at most one transport is given, but not that there is one, so that
  // is checked here. It also means that the last branch below has a port name to open.
  if (o.port.empty() && !o.pty && !listens) {
    throw SetupError(
        "simulate needs --port DEV, --pty, --tcp HOST:PORT or --rtu-over-tcp HOST:PORT");
  }
  if (o.drop_connection_after >= 0 && !listens) {
    throw SetupError("--drop-connection-after needs --tcp or --rtu-over-tcp");
  }

  sim::SimulatorOptions options;
  // The simulator gets a list in either case: without --slaves it holds the one address of
  // --slave.
  options.slaves = o.slaves.empty() ? std::vector<int>{o.slave} : o.slaves;
  options.silent = o.silent;
  options.faults = o.faults;
  options.drop_connection_after = o.drop_connection_after;
  options.drift = o.drift;
  options.verbose = o.verbose;
  // Judges the options as a whole and before anything is opened, so a refusal leaves no
  // pseudo-terminal or listener behind. An empty reason means that they are accepted.
  if (const std::string reason = sim::invalid_reason(options); !reason.empty()) {
    throw SetupError(reason);
  }

  std::string error;
  std::string where;  // the first line of output: where a master finds the simulator
  // Declared outside its branch because the endpoint works on its descriptor for as long as it
  // serves. Standing before `endpoint`, it is also destroyed after it.
  sim::PseudoTerminal pty;
  std::unique_ptr<sim::Endpoint> endpoint;
  if (o.pty) {
    if (!pty.open(error)) throw SetupError(error);
    // Without a typed --baud the pseudo-terminal gets 0 in place of the default 9600, so masters
    // are not held to a speed that nobody asked for.
    const bool speed_given = o.baud_given != nullptr && o.baud_given->count() > 0;
    endpoint = sim::SerialLine::on_descriptor(pty.ptm_fd(), speed_given ? o.baud : 0);
    where = pty.pts_path();
  } else if (!o.tcp.empty()) {
    endpoint = listen_on(o.tcp, sim::Framing::modbus_tcp, where);
  } else if (!o.rtu_over_tcp.empty()) {
    endpoint = listen_on(o.rtu_over_tcp, sim::Framing::rtu, where);
  } else {
    // The parity check ignores case, so "e" can arrive here and is brought to the upper-case
    // letter.
    sim::SerialPort port{o.port, o.baud, static_cast<char>(std::toupper(o.parity[0])), o.data_bits,
                         o.stop_bits};
    endpoint = sim::SerialLine::open(port, error);
    if (!endpoint) throw SetupError(error);
  }
  // The endpoint is open by now, so a script can read this line and connect. For --port `where`
  // stays empty and nothing is printed, as the caller named the device. If the line cannot be
  // written, the command ends without serving.
  if (!where.empty() && !out.line(where)) return 1;

  // The simulator keeps to a pointer to this stream, so it is declared first and outlives it.
  LogStream said(log, LogLevel::info);
  sim::Simulator simulator(options, &said);
  // Takes over until serving ends, and its result becomes the exit status of the command.
  return simulator.serve(*endpoint, stop_fd());
}

// Derives from Subcommand directly and not from LineCommand like read, write and scan: it plays
// the unit's side, so it has its own --port and --baud in place of the shared line settings.
class SimulateCommand : public Subcommand {
  void add_options(CLI::App& simulate) override { add_simulate_options(simulate, options); }
  int run(const Invocation& invocation) override {
    // Has to come before run_simulate, which hands stop_fd() to the serving loop.
    install_stop_handlers();
    return run_simulate(options, invocation.out, invocation.log);
  }

  // The parser holds references to these fields from add_options on, so the command object has to
  // stay in place until run has finished.
  SimulateOptions options;
};

}  // namespace

std::unique_ptr<Subcommand> simulate_subcommand() {
  return std::make_unique<SimulateCommand>();
}

}  // namespace kv::app
