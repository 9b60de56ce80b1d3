#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/device_fixture.h"

namespace kv::test {

constexpr int kUntouched = 0x5A5A5A5A;

// A device in the middle of a polling cycle, after an earlier command was confirmed, so that
// every change a command makes is visible.
class CommandFixture : public DeviceFixture {
 protected:
  CommandFixture() {
    device.step = 23;
    device.command_result = 1;
    device.expected_echo = 77;
  }

  struct Reply {
    int result;
    int out_value;
    int out_len;
  };

  Reply call(int code, const std::string& input, int out_cap = 4) {
    int out_value = kUntouched;
    int out_len = kUntouched;
    const int result = device.DeviceIoControl(code, input.data(), static_cast<int>(input.size()),
                                              &out_value, out_cap, out_len);
    return {result, out_value, out_len};
  }

  int query() {
    int value = kUntouched;
    int len = kUntouched;
    device.DeviceIoControl(0, nullptr, 0, &value, 4, len);
    return value;
  }

  int open_ports() const { return services.count("OpenPort"); }
  int resets() const { return services.count("Reset"); }

  std::optional<Request> only_request() const {
    if (bus.requests.size() != 1) return std::nullopt;
    return bus.requests[0];
  }

  // What one command call must leave behind.
  struct Outcome {
    int result;
    std::optional<Request> request;  // the one request issued, or none at all
    int step, expected_echo, command_result, out_value, out_len, open_ports;
  };

  void expect_outcome(const Reply& reply, const Outcome& expected) const {
    EXPECT_EQ(reply.result, expected.result);
    EXPECT_EQ(only_request(), expected.request);
    EXPECT_EQ(bus.requests.size(), expected.request ? 1u : 0u);
    EXPECT_EQ(device.step, expected.step);
    EXPECT_EQ(device.expected_echo, expected.expected_echo);
    EXPECT_EQ(device.command_result, expected.command_result);
    EXPECT_EQ(reply.out_value, expected.out_value);
    EXPECT_EQ(reply.out_len, expected.out_len);
    EXPECT_EQ(open_ports(), expected.open_ports);
  }
};

inline std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

}  // namespace kv::test
