#include "app/sinks/mqtt_messages.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/base/time_text.h"
#include "app/sinks/json_text.h"
#include "app/sinks/number_text.h"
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

// What a member of the state message holds.
enum class Value : unsigned char {
  number,  // a numeric point: its field value divided by 10^fraction_digits
  text,    // a text point: one of its texts, by its field value
  other,   // any other point: its value as view::point_value gives it
  time,    // the time of the cycle
};

// A member of the state message as it is written: the text before its value ("{\"key\":",
// then ",\"key\":"; the stretches follow each other in StatePlan::fixed) and its value.
struct StatePiece {
  std::uint32_t fixed_length;
  Value value;
  unsigned char fraction_digits;
  const view::Point* point;
  const std::vector<std::string>* texts;  // of a text point: each as a JSON string, then the
                                          // text of a value without one of its own
};

// Made once from the points: the members' names and every text a point can show, quoted.
struct StatePlan {
  StatePlan();
  std::string fixed;
  std::vector<StatePiece> pieces;
  std::map<const view::Text*, std::vector<std::string>> texts;  // by list

  const std::vector<std::string>& quoted_texts(const view::Row& row);
};

StatePlan::StatePlan() {
  for (const Member& member : state_members()) {
    const std::size_t before = fixed.size();
    fixed += pieces.empty() ? '{' : ',';
    fixed += member.name;
    StatePiece piece{static_cast<std::uint32_t>(fixed.size() - before), Value::time, 0,
                     member.point, nullptr};
    const view::Row* row = member.point != nullptr ? member.point->value_row : nullptr;
    if (member.point == nullptr) {
      piece.value = Value::time;
    } else if (row == nullptr) {
      piece.value = Value::other;
    } else if (member.point->numeric) {
      piece.fraction_digits = fraction_digits_of(*member.point);
      piece.value = piece.fraction_digits != kNoPowerOfTen ? Value::number : Value::other;
    } else {
      piece.value = Value::text;
      piece.texts = &quoted_texts(*row);
    }
    pieces.push_back(piece);
  }
  fixed += '}';
}

const std::vector<std::string>& StatePlan::quoted_texts(const view::Row& row) {
  const view::Texts list = view::texts_of(row.kind, row.texts);
  auto [entry, first_use] = texts.try_emplace(list.items);
  if (first_use) {
    for (std::size_t i = 0; i < list.count; ++i) {
      append_json_string(entry->second.emplace_back(), list.items[i].text);
    }
    append_json_string(entry->second.emplace_back(), view::kInvalid.text);
  }
  return entry->second;
}

const StatePlan& state_plan() {
  static const StatePlan plan;
  return plan;
}

// value / 10^digits as jsoncpp writes the double nearest to it with 15 digits: ".0" after a
// whole number.
void append_scaled(std::string& out, unsigned value, unsigned char digits) {
  char text[kLongestScaled + 2];
  char* end = write_scaled(value, digits, text);
  if (value % kPowersOfTen[digits] == 0) {
    *end++ = '.';
    *end++ = '0';
  }
  out.append(text, static_cast<std::size_t>(end - text));
}

}  // namespace

std::string state_message(const DeviceModel::Record& record, const std::string& time) {
  const StatePlan& plan = state_plan();
  std::string message;
  message.reserve(kStateCapacity);
  const char* fixed = plan.fixed.data();
  for (const StatePiece& piece : plan.pieces) {
    message.append(fixed, piece.fixed_length);
    fixed += piece.fixed_length;
    switch (piece.value) {
      case Value::number:
        append_scaled(message, view::field_value(*piece.point->value_row, record),
                      piece.fraction_digits);
        break;
      case Value::text: {
        const view::Row& row = *piece.point->value_row;
        const unsigned value = view::field_value(row, record);
        const std::vector<std::string>& texts = *piece.texts;
        const std::size_t own = texts.size() - 1;  // the last is the invalid text
        const bool alarm = view::kind_row(row.kind).raises_alert;
        message += texts[alarm ? value != 0 : value < own ? value : own];
        break;
      }
      case Value::other: {
        const view::PointValue value = view::point_value(*piece.point, record);
        if (value.is_number) {
          append_json_number(message, value.number);
        } else {
          append_json_string(message, value.text);
        }
        break;
      }
      case Value::time:
        append_json_string(message, time);
        break;
    }
  }
  message.append(fixed, plan.fixed.data() + plan.fixed.size() - fixed);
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
