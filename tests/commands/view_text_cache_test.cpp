#include <gtest/gtest.h>

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include <string>
#include <vector>

#include "tests/support/device_fixture.h"
#include "tests/support/records.h"
#include "view/legacy_json.h"
#include "view/render.h"

namespace kv::test {
namespace {

using boost::posix_time::seconds;

// Code 801 keeps the text it produced until the view can have changed. Whatever happened
// before, the text it returns is what Json::FastWriter::write gives for the view right then:
// the live view once 803 has handed it out, before that the view a rebuild makes from the
// record as it was at the first fetch after the cycle.
class ViewTextCache : public DeviceFixture {
 protected:
  enum class Step {
    cycle_a,           // a cycle completes with record A at a new update_time
    cycle_b,           // the same with record B
    record_only,       // the record changes, update_time does not: no rebuild
    fetch_object,      // code 803 hands out the live view
    host_adds_member,  // the host writes through the reference it got from 803
    host_changes_value,
    host_removes_member,
  };

  void apply(Step step) {
    switch (step) {
      case Step::cycle_a:
        next_cycle(record_a);
        return;
      case Step::cycle_b:
        next_cycle(record_b);
        return;
      case Step::record_only:
        device.record = record_b;
        return;
      case Step::fetch_object: {
        int len = 0;
        ASSERT_EQ(device.DeviceIoControl(803, nullptr, 0, &live, sizeof live, len), 0);
        return;
      }
      case Step::host_adds_member:
        (*live)["host note"] = "x";
        return;
      case Step::host_changes_value:
        (*live)["AlertArray"]["回风温度探头故障"] = "edited";
        return;
      case Step::host_removes_member:
        live->removeMember("更新时间");
        return;
    }
  }

  void next_cycle(const KV7120PD9HX2_Data_t& record) {
    device.record = record;
    device.update_time += seconds(1);
    shown = record;
  }

  // Code 801 into a buffer that holds any text of the view.
  std::string fetch_text() {
    std::vector<char> out(1 << 16);
    int len = 0;
    EXPECT_EQ(
        device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), len), 0);
    return std::string(out.data(), static_cast<std::size_t>(len));
  }

  static std::string written(const Json::Value& view) { return legacy_json::fast_write(view); }

  static Json::Value rebuilt(const KV7120PD9HX2_Data_t& record) {
    Json::Value view;
    view::render(record, view);
    return view;
  }

  // What the text must be: the writer's text of the view as it stands.
  std::string expected_text() const {
    return written(live != nullptr ? device.view : rebuilt(shown));
  }

  // Record A: all zero. Record B: "回风温度探头故障" in alarm (coil 0 at offset 56) and the
  // unit running (offset 642).
  const KV7120PD9HX2_Data_t record_a = record_with({});
  const KV7120PD9HX2_Data_t record_b = record_with({{56, 1}, {642, 1}});
  Json::Value* live = nullptr;
  KV7120PD9HX2_Data_t shown{};  // the record of the first fetch after the latest cycle
};

TEST_F(ViewTextCache, TextIsAlwaysTheWritersTextOfTheViewAtThatMoment) {
  device.RoundDone();  // a first update_time
  shown = device.record;

  // After each step, two fetches: the second is served from what the first kept.
  const struct {
    Step step;
    bool text_changes;
  } script[] = {
      {Step::cycle_a, true},       // first rebuild
      {Step::record_only, false},  // same update_time: the view and its text stay
      {Step::cycle_b, true},       // rebuild with other values
      {Step::cycle_b, false},      // rebuilt, the same values: the same text
      {Step::cycle_a, true},
      {Step::fetch_object, false},  // 803 alone changes nothing
      {Step::host_adds_member, true},
      {Step::host_changes_value, true},
      {Step::cycle_b, true},  // a rebuild after the view was handed out
      {Step::host_removes_member, true},
      {Step::cycle_a, true},            // the rebuild writes the removed member again
      {Step::host_adds_member, false},  // the host note is still there, the same
  };

  std::string previous = fetch_text();
  ASSERT_EQ(previous, expected_text());
  for (std::size_t i = 0; i < std::size(script); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    apply(script[i].step);
    const std::string first = fetch_text();
    EXPECT_EQ(first, expected_text());
    EXPECT_EQ(fetch_text(), first);
    EXPECT_EQ(first != previous, script[i].text_changes);
    previous = first;
  }
  EXPECT_NE(previous.find("\"host note\":\"x\""), std::string::npos);
  EXPECT_NE(previous.find("\"\\u66f4\\u65b0\\u65f6\\u95f4\""), std::string::npos);  // 更新时间
}

TEST_F(ViewTextCache, AShortBufferLeavesTheTextToTheNextFetch) {
  device.RoundDone();
  shown = device.record;
  int needed = 0;
  char small[8];
  ASSERT_EQ(device.DeviceIoControl(801, nullptr, 0, small, sizeof small, needed), -1);
  const std::string text = fetch_text();
  EXPECT_EQ(text, expected_text());
  EXPECT_EQ(static_cast<std::size_t>(needed), text.size());

  next_cycle(record_b);
  ASSERT_EQ(device.DeviceIoControl(801, nullptr, 0, small, sizeof small, needed), -1);
  const std::string again = fetch_text();
  EXPECT_NE(again, text);
  EXPECT_EQ(again, expected_text());
  EXPECT_EQ(static_cast<std::size_t>(needed), again.size());
}

// Until 803 asks for it, no view is built; the view it then gets shows the record as it was
// at the first fetch after the cycle, as if that fetch had rebuilt it, though the next cycle
// has been writing the record since.
TEST_F(ViewTextCache, TheViewAskedForLaterShowsTheRecordOfTheFirstFetch) {
  device.RoundDone();
  next_cycle(record_b);
  const std::string text = fetch_text();
  EXPECT_TRUE(device.view.isNull());
  EXPECT_EQ(text, written(rebuilt(record_b)));

  device.record = record_a;  // the next cycle's answers arrive
  apply(Step::fetch_object);
  EXPECT_EQ(device.view, rebuilt(record_b));
  EXPECT_EQ(fetch_text(), text);

  next_cycle(record_a);  // handed out: the next fetch rebuilds the live view at once
  EXPECT_EQ(fetch_text(), written(rebuilt(record_a)));
  EXPECT_EQ(device.view, rebuilt(record_a));
}

}  // namespace
}  // namespace kv::test
