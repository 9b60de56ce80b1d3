#include "app/sinks/mqtt_messages.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/base/time_text.h"
#include "app/sinks/json_text.h"
#include "view/points.h"

namespace kv::app {
namespace {

constexpr const char* kTimeKey = "time";
// Room for the state message of any record, so that it is allocated once.
constexpr std::size_t kStateCapacity = 16384;

// A member of the state message: a point, or the time (no point), with its name quoted.
struct Member {
  std::string_view key;
  const view::Point* point;
  std::string name;  // "\"key\":"
};

// The points and the time in the order of the bytes of their keys, as jsoncpp's writer gives an
// object's members: the order the messages have always had.
const std::vector<Member>& state_members() {
  static const std::vector<Member> members = [] {
    std::vector<Member> sorted;
    const auto quoted = [](const char* key) { return "\"" + std::string(key) + "\":"; };
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      const view::Point& point = view::kPoints[i];
      sorted.push_back({point.key, &point, quoted(point.key)});
    }
    sorted.push_back({kTimeKey, nullptr, quoted(kTimeKey)});
    std::sort(sorted.begin(), sorted.end(),
              [](const Member& a, const Member& b) { return a.key < b.key; });
    return sorted;
  }();
  return members;
}

}  // namespace

std::string state_message(const DeviceModel::Record& record, const std::string& time) {
  std::string message;
  message.reserve(kStateCapacity);
  message += '{';
  for (const Member& member : state_members()) {
    if (message.size() > 1) message += ',';
    message += member.name;
    if (member.point == nullptr) {
      append_json_string(message, time);
      continue;
    }
    const view::PointValue value = view::point_value(*member.point, record);
    if (value.is_number) {
      append_json_number(message, value.number);
    } else {
      append_json_string(message, value.text);
    }
  }
  message += '}';
  return message;
}

std::string alarms_message(const DeviceModel::Record& record,
                           const std::map<std::string, std::int64_t>& since) {
  std::vector<const Member*> raised;
  for (const Member& member : state_members()) {
    if (member.point != nullptr && member.point->alarm &&
        view::alarm_raised(*member.point, record)) {
      raised.push_back(&member);
    }
  }
  std::string times;
  for (const Member* member : raised) {
    const auto found = since.find(member->point->key);
    if (found == since.end()) continue;
    times += times.empty() ? "{" : ",";
    times += member->name;
    append_json_string(times, local_time_text(found->second));
  }
  std::string message = "{";
  // Every member in the order of the bytes of its name, "since" among them.
  const auto since_member = [&] {
    if (times.empty()) return;
    if (message.size() > 1) message += ',';
    message += std::string("\"") + kAlarmsSince + "\":" + times + "}";
    times.clear();
  };
  for (const Member* member : raised) {
    if (member->key > kAlarmsSince) since_member();
    if (message.size() > 1) message += ',';
    message += member->name;
    append_json_string(message, member->point->label);
  }
  since_member();
  message += '}';
  return message;
}

}  // namespace kv::app
