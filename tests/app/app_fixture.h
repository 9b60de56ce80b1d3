#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <jsoncpp/json/value.h>

#include "tests/support/host/process.h"
#include "tests/support/host/session_support.h"

namespace kv::test {

// Shows a case of a parameterised test by its `name` (instead of a dump of its bytes).
template <class Case>
auto PrintTo(const Case& c, std::ostream* out) -> decltype(c.name, void()) {
  *out << c.name;
}

// Names each case of a parameterised test by its `name`.
struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

inline constexpr std::chrono::seconds kStartTimeout{20};

// `kvhost simulate --pty` with extra options; stopped with SIGTERM, after which it must
// have ended cleanly.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::vector<std::string>& options = {});
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  std::string port;

 private:
  std::unique_ptr<Process> process;
};

// `kvhost simulate --tcp 127.0.0.1:0` with extra options: Modbus TCP on a free loopback port.
class TcpSimulatorProcess {
 public:
  explicit TcpSimulatorProcess(const std::vector<std::string>& options = {});
  ~TcpSimulatorProcess();
  TcpSimulatorProcess(const TcpSimulatorProcess&) = delete;
  TcpSimulatorProcess& operator=(const TcpSimulatorProcess&) = delete;

  std::string address;  // 127.0.0.1:PORT; empty when it did not start
  int port = 0;

 private:
  std::unique_ptr<Process> process;
};

// The kvhost command line with the built plug-in named after the command.
std::vector<std::string> with_plugin(std::vector<std::string> arguments);

// The user and group that the commands run as_nobody() get: the system's unprivileged ones.
inline constexpr unsigned kNobody = 65534;
// `command` run as that user and group, without supplementary groups (setpriv).
std::vector<std::string> as_nobody(const std::vector<std::string>& command);

// A stand-in for a poller on a control socket: it listens at `path` (run by kNobody when
// `nobody`) and answers every request with {"outcome":"confirmed"}, whatever the unit did.
class PretendPoller {
 public:
  PretendPoller(const std::string& path, bool nobody);
  PretendPoller(const PretendPoller&) = delete;
  PretendPoller& operator=(const PretendPoller&) = delete;

  // Stops it; the request lines it was sent.
  std::vector<std::string> stop();

  bool listening = false;
  std::string failure;  // what it said when it could not listen

 private:
  std::unique_ptr<Process> process;
};

// The view text as JSON; a failed expectation when it is none.
Json::Value parse_view(const std::string& text);

// Any JSON text as its value; a failed expectation when it is none.
Json::Value json_of(const std::string& text);

// The labels whose "AlertArray" entry is true.
std::vector<std::string> raised_alarms(const Json::Value& view);

}  // namespace kv::test
