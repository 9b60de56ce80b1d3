/*
 * Checks the two ways a host gets the device's view: code 801 copies it out as JSON text, code 803
 * hands out the address of the live Json::Value. The view is rebuilt at a fetch, when a new record
 * has been completed, so the tests alternate between changing the record and fetching. The
 * parameterized suite completes two records within one second, where the update time alone cannot
 * tell them apart, and expects the second to be shown for each kind of completion and fetch.
 */
#include <gtest/gtest.h>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/commands/command_fixture.h"
#include "tests/support/records.h"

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
  // The buffer is 8 bytes longer than the capacity passed on, so a write past the capacity would
  // show up as a changed '#'.
  Text fetch_text(int capacity) {
    Text text{0, kUntouched, std::string(static_cast<std::size_t>(capacity) + 8, '#')};
    text.result =
        device.DeviceIoControl(801, nullptr, 0, text.buffer.data(), capacity, text.out_len);
    return text;
  }
  // The first fetch has no room and fails, but reports the length needed; the second passes
  // exactly that length. Both must see the same view, so nothing may change it in between.
  std::string view_text() {
    const Text needed = fetch_text(0);
    const Text text = fetch_text(needed.out_len);
    return text.buffer.substr(0, static_cast<std::size_t>(text.out_len));
  }
  // The device writes a pointer, not a copy, into the output. It points at device.view, so later
  // rebuilds show through it, and the caller must not delete it.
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
  // Rules out the five bytes of "null\n" and keeps the indexing by length below within the buffer.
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
  // A refused fetch writes nothing, not even a partial text: capacity length - 1 plus the 8 extra
  // bytes gives length + 7 untouched characters.
  EXPECT_EQ(short_by_one.buffer, std::string(length + 7, '#'));

  // A negative capacity counts as a large one.
  std::string large(static_cast<std::size_t>(length), '#');
  int large_len = kUntouched;
  // With -1 the device takes the room for granted, so the buffer must really hold the whole text;
  // here it fits exactly.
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
  // The writer escapes non-ASCII characters, so the value is searched for in escaped form. The
  // closing quote keeps the search from matching the key "运行状态", which begins with the same two
  // characters.
  EXPECT_NE(second.find("\\u8fd0\\u884c\""), std::string::npos);
}

// A record completed within the same second as the one the view was built for is shown all the
// same: the view follows the record, not only the second-resolution update time.
enum class Completion { polled_cycle, cache_load };
// The last kind has 803 hand out the live view before the texts are fetched, since from then on
// the text must follow that view.
enum class Fetch { text, object, text_after_object };

class SameSecond : public Export,
                   public testing::WithParamInterface<std::tuple<Completion, Fetch>> {
 protected:
  // A polled cycle in which every coil byte is `coil_byte` and every register holds `word`.
  void complete_cycle(unsigned char coil_byte, unsigned short word) {
    device.RefreshStatus();
    // process_payload returns 0 when the cycle is complete; the limit of 100 answers turns a cycle
    // that never ends into a failure instead of a hang.
    for (int answers = 0; answers < 100; ++answers) {
      // Both buffers are refilled before each answer, so it does not matter whether the current
      // step reads coils or registers.
      std::memset(device.coil_buffer, coil_byte, sizeof device.coil_buffer);
      for (unsigned short& slot : device.register_buffer) slot = word;
      if (device.process_payload(SPModbus::TAB_REGISTERS, 0) == 0) return;
    }
    ADD_FAILURE() << "the cycle did not end";
  }

  void complete_second(Completion how) {
    if (how == Completion::polled_cycle) {
      complete_cycle(1, 1);
      return;
    }
    // What that cycle leaves in the fields below: coil 176 and registers 276 and 700 at 1.
    KV7120PD9HX2_Data_t record = record_with({{639, 1}});
    put_u16(record, 642, 1);
    put_u16(record, 237, 1);
    ASSERT_EQ(device.LoadFromCache(record.bytes, static_cast<int>(sizeof record.bytes)), 1);
  }

  Json::Value fetched_view(Fetch fetch) {
    // Returned by value, so a view fetched earlier keeps its contents when the device rebuilds its
    // own.
    if (fetch == Fetch::object) return *fetch_object();
    Json::Value view;
    std::string errors;
    const std::string text = view_text();
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &view, &errors)) << errors;
    return view;
  }
};

TEST_P(SameSecond, TheSecondRecordIsShown) {
  const auto [second, fetch] = GetParam();
  if (fetch == Fetch::text_after_object) fetch_object();
  // Both completions must fall in one second; a pair that straddles a second is run again.
  bool same_second = false;
  for (int attempt = 0; attempt < 10 && !same_second; ++attempt) {
    // Each attempt starts from an all-zero record, because the previous attempt left ones behind.
    complete_cycle(0, 0);
    const auto first_time = device.update_time;
    // This fetch has to come between the two completions: it makes the device build its view for
    // the first record, which the second must then replace.
    const Json::Value first = fetched_view(fetch);
    EXPECT_EQ(first["开关机"].asString(), "关机");
    EXPECT_EQ(first["运行状态"].asString(), "停机");
    EXPECT_EQ(first["室内温度"].asDouble(), 0.0);
    complete_second(second);
    same_second = device.update_time == first_time;
  }
  ASSERT_TRUE(same_second);
  const Json::Value shown = fetched_view(fetch);
  EXPECT_EQ(shown["开关机"].asString(), "开机");
  EXPECT_EQ(shown["运行状态"].asString(), "运行");
  EXPECT_EQ(shown["室内温度"].asDouble(), 0.10000000149011612);  // float 0.1, widened
  // Fetching again without a new record must give the same view.
  EXPECT_EQ(fetched_view(fetch), shown);
}

// Googletest accepts only letters, digits and underscores in these names and needs them unique.
// The array is indexed by the value of Fetch, so its order must follow the enum; a cache load
// fetched as an object becomes "CacheLoadObject".
std::string case_name(const testing::TestParamInfo<std::tuple<Completion, Fetch>>& info) {
  const auto [completion, fetch] = info.param;
  const char* const fetches[] = {"Text", "Object", "TextAfterObject"};
  return std::string(completion == Completion::polled_cycle ? "PolledCycle" : "CacheLoad") +
         fetches[static_cast<int>(fetch)];
}

INSTANTIATE_TEST_SUITE_P(
    Export, SameSecond,
    testing::Combine(testing::Values(Completion::polled_cycle, Completion::cache_load),
                     testing::Values(Fetch::text, Fetch::object, Fetch::text_after_object)),
    case_name);

TEST_F(Export, ObjectNeedsRoomForAnAddress) {
  const unsigned char sentinel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char out[8];
  std::memcpy(out, sentinel, sizeof out);
  int len = kUntouched;
  // One byte short of a pointer: the call fails, reports the size needed and leaves the output as
  // it was.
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
  // No new record has arrived, so text kept from the first fetch would be stale here; the host's
  // own edit must be noticed.
  const std::string after = view_text();
  EXPECT_NE(after, before);
  EXPECT_NE(after.find("\"host note\":\"x\""), std::string::npos);
}

}  // namespace
}  // namespace kv::test
