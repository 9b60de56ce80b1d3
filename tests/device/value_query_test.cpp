#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "device/kv7120pd9hx2.h"

namespace kv::test {
namespace {

using boost::posix_time::second_clock;
using boost::posix_time::seconds;

std::string query_message(const KV7120PD9HX2& device, unsigned index, const std::string& name) {
  try {
    device.Get_Value(index, name);
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  return "returned normally";
}

TEST(ValueQuery, AnswersByReadinessThenAge) {
  const struct {
    bool ready;
    long long age_seconds;  // update_time = now - age
    const char* message;
  } cases[] = {
      {false, 0, "数据未就绪"},
      {false, 1000, "数据未就绪"},
      {true, 0, "不支持变量"},
      {true, 60, "不支持变量"},
      {true, 61, "数据已超时"},
      {true, 3600, "数据已超时"},
      {true, -3600, "不支持变量"},               // clock set back: update_time in the future
      {true, 70LL * 365 * 86400, "数据已超时"},  // past what a 32-bit count of seconds holds
  };
  for (const auto& c : cases) {
    for (unsigned index : {0u, 7u}) {
      KV7120PD9HX2 device;
      device.data_ready = c.ready;
      // Repeat when the clock ticked during the query, so the age is exactly the intended one.
      std::string message;
      for (int attempt = 0; attempt < 5; ++attempt) {
        const auto now = second_clock::local_time();
        device.update_time = now - seconds(c.age_seconds);
        message = query_message(device, index, index ? "室内温度" : "");
        if (second_clock::local_time() == now) break;
      }
      EXPECT_EQ(message, c.message) << "ready " << c.ready << " age " << c.age_seconds;
    }
  }
}

TEST(ValueQuery, NewDeviceIsNotReady) {
  KV7120PD9HX2 device;
  EXPECT_EQ(query_message(device, 0, "x"), "数据未就绪");
}

}  // namespace
}  // namespace kv::test
