#include <gtest/gtest.h>

#include <jsoncpp/json/value.h>

#include <string>
#include <vector>

#include "tests/commands/command_fixture.h"

namespace kv::test {
namespace {

using boost::posix_time::seconds;

class Export : public CommandFixture {
 protected:
  // Code 801 into a buffer of `capacity` bytes filled with '#'.
  struct Text {
    int result;
    int out_len;
    std::string buffer;
  };
  Text fetch_text(int capacity) {
    Text text{0, kUntouched, std::string(static_cast<std::size_t>(capacity) + 8, '#')};
    text.result =
        device.DeviceIoControl(801, nullptr, 0, text.buffer.data(), capacity, text.out_len);
    return text;
  }
  std::string view_text() {
    const Text needed = fetch_text(0);
    const Text text = fetch_text(needed.out_len);
    return text.buffer.substr(0, static_cast<std::size_t>(text.out_len));
  }
  Json::Value* fetch_object() {
    Json::Value* address = nullptr;
    int len = 0;
    EXPECT_EQ(device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, len), 0);
    EXPECT_EQ(len, static_cast<int>(sizeof(void*)));
    return address;
  }
};

TEST_F(Export, BeforeAnyCycleTheViewIsNull) {
  EXPECT_EQ(view_text(), "null\n");
  EXPECT_EQ(fetch_object(), &device.view);
  EXPECT_TRUE(device.view.isNull());
}

TEST_F(Export, TextFitsExactlyOrNotAtAll) {
  device.RoundDone();
  const Text needed = fetch_text(0);
  EXPECT_EQ(needed.result, -1);
  ASSERT_GT(needed.out_len, 1000);
  const int length = needed.out_len;

  const Text exact = fetch_text(length);
  EXPECT_EQ(exact.result, 0);
  EXPECT_EQ(exact.out_len, length);
  EXPECT_EQ(exact.buffer[length - 1], '\n');
  EXPECT_EQ(exact.buffer[length], '#');  // no terminating zero

  const Text short_by_one = fetch_text(length - 1);
  EXPECT_EQ(short_by_one.result, -1);
  EXPECT_EQ(short_by_one.out_len, length);
  EXPECT_EQ(short_by_one.buffer, std::string(length + 7, '#'));

  // A negative capacity counts as a large one.
  std::string large(static_cast<std::size_t>(length), '#');
  int large_len = kUntouched;
  EXPECT_EQ(device.DeviceIoControl(801, nullptr, 0, large.data(), -1, large_len), 0);
  EXPECT_EQ(large_len, length);
  EXPECT_EQ(large, exact.buffer.substr(0, static_cast<std::size_t>(length)));
}

TEST_F(Export, RebuildsOnlyForANewUpdateTime) {
  device.RoundDone();
  const std::string first = view_text();
  device.record.bytes[642] = 1;  // "运行状态" would change to "运行"
  EXPECT_EQ(view_text(), first);

  device.update_time += seconds(1);
  const std::string second = view_text();
  EXPECT_NE(second, first);
  EXPECT_NE(second.find("\\u8fd0\\u884c\""), std::string::npos);
}

TEST_F(Export, ObjectNeedsRoomForAnAddress) {
  const unsigned char sentinel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char out[8];
  std::memcpy(out, sentinel, sizeof out);
  int len = kUntouched;
  EXPECT_EQ(device.DeviceIoControl(803, nullptr, 0, out, sizeof(void*) - 1, len), -1);
  EXPECT_EQ(len, static_cast<int>(sizeof(void*)));
  EXPECT_EQ(std::memcmp(out, sentinel, sizeof out), 0);
}

TEST_F(Export, TextFollowsChangesMadeThroughTheLiveView) {
  device.RoundDone();
  const std::string before = view_text();
  Json::Value* live = fetch_object();
  ASSERT_EQ(live, &device.view);
  (*live)["host note"] = "x";
  const std::string after = view_text();
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("\"host note\":\"x\""), std::string::npos);
}

}  // namespace
}  // namespace kv::test
