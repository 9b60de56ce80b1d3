#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <jsoncpp/json/value.h>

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

// The view text as JSON; a failed expectation when it is none.
Json::Value parse_view(const std::string& text);

// The labels whose "AlertArray" entry is true.
std::vector<std::string> raised_alarms(const Json::Value& view);

}  // namespace kv::test
