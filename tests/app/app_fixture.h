#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <jsoncpp/json/value.h>

#include "app/host_session.h"
#include "sim/background_simulator.h"
#include "tests/app/app_test_paths.h"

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

// Everything written to standard output while it lives: the plug-in's own lines.
class CapturedStdout {
 public:
  CapturedStdout();
  ~CapturedStdout();
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

  std::string text();
  int count(const std::string& line);

 private:
  int saved = -1;
  int file = -1;
};

// A host session of the built plug-in on the simulator's pseudo-terminal.
app::SessionSetup setup_on(const sim::BackgroundSimulator& simulator, int timeout_ms = 3000,
                           int retries = 1);

// The view text as JSON; a failed expectation when it is none.
Json::Value parse_view(const std::string& text);

// The labels whose "AlertArray" entry is true.
std::vector<std::string> raised_alarms(const Json::Value& view);

}  // namespace kv::test
