// The point list: one point per label of the view, under a stable ASCII key, with the value
// that the view itself shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "tests/support/records.h"
#include "tests/view/view_test_support.h"
#include "view/points.h"
#include "view/sections.h"

namespace kv::test {
namespace {

using view::kPointCount;
using view::kPoints;
using view::Point;

// Compares the point table with a rendered view in both directions, so a label added to one side
// alone fails. The counts 315 and 97 are fixed on purpose: adding or removing a label or an alarm
// means changing them here too.
TEST(Points, CoverEveryLabelOfTheViewExactlyOnce) {
  const Json::Value view = view_of(KV7120PD9HX2_Data_t{});
  std::map<std::string, int> covered;
  for (std::size_t i = 0; i < kPointCount; ++i) ++covered[kPoints[i].label];
  std::set<std::string> labels;
  for (const std::string& member : view.getMemberNames()) {
    // The alert member holds the alarm flags of other labels and is not a shown value, so it has
    // no point of its own.
    if (member != view::kAlertArrayLabel) labels.insert(member);
  }
  EXPECT_EQ(labels.size(), 315u);
  // A label without a point reads as 0 here and a label with two points as 2; both fail.
  for (const std::string& label : labels) EXPECT_EQ(covered[label], 1) << label;
  // The other direction: a point whose label the view does not show fails here.
  for (const auto& [label, count] : covered) EXPECT_EQ(labels.count(label), 1u) << label;

  std::set<std::string> alarms;
  for (std::size_t i = 0; i < kPointCount; ++i) {
    if (kPoints[i].alarm) alarms.insert(kPoints[i].label);
  }
  const std::vector<std::string> alert_members = view[view::kAlertArrayLabel].getMemberNames();
  // The alarm points must be exactly the members of the alert object, which an all-zero record
  // already fills in, flags included.
  EXPECT_EQ(alarms, std::set<std::string>(alert_members.begin(), alert_members.end()));
  EXPECT_EQ(alarms.size(), 97u);
}

TEST(Points, KeysAreUniqueSnakeCaseAscii) {
  std::set<std::string> keys;
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const std::string key = kPoints[i].key;
    // insert() reports false in second when the key was already there, which is how a duplicate
    // shows up.
    EXPECT_TRUE(keys.insert(key).second) << key;
    // This has to stop the test rather than just record a failure, because key[0] and key.back()
    // below need at least one character.
    ASSERT_FALSE(key.empty());
    EXPECT_TRUE(key[0] >= 'a' && key[0] <= 'z') << key;
    EXPECT_EQ(key.find("__"), std::string::npos) << key;
    EXPECT_NE(key.back(), '_') << key;
    // Works byte by byte, so any byte of a multi-byte UTF-8 character fails.
    for (const char c : key) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << key;
    }
    EXPECT_NE(key, "time") << "the state message keeps \"time\" for the cycle's time";
  }
}

// Rows from the field tables of the unit's documentation, written out.
struct Expected {
  const char* label;
  const char* key;
  const char* unit;
  double scale;
  view::Kind kind;
  view::ModbusSource source;
  bool alarm;
  bool numeric;
};

TEST(Points, RowsTakenFromTheFieldTables) {
  using view::Kind;
  // The rows are written out instead of being derived from the point table, so an error there
  // cannot hide itself. "1#辅助报警" and "辅助报警1" look alike but are two points, coil 23 and register
  // 115, and must keep separate keys.
  const Expected rows[] = {
      {"室内温度",
       "indoor_temperature",
       "°C",
       0.1,
       Kind::Tenths,
       {Source::registers, 700},
       false,
       true},
      {"室内湿度",
       "indoor_humidity",
       "%",
       0.1,
       Kind::Tenths,
       {Source::registers, 701},
       false,
       true},
      {"吸气压力1",
       "suction_pressure_1",
       "bar",
       0.01,
       Kind::Hundredths,
       {Source::registers, 708},
       false,
       true},
      {"运行指示", "run_indication", "", 1, Kind::SwitchText, {Source::coils, 128}, false, false},
      {"送风机", "supply_air_fan", "", 1, Kind::SwitchText, {Source::registers, 239}, false, false},
      {"送风机过载",
       "supply_air_fan_overload",
       "",
       1,
       Kind::ContactText,
       {Source::coils, 152},
       true,
       false},
      {"回风温度探头故障",
       "return_air_temperature_sensor_fault",
       "",
       1,
       Kind::AlarmText,
       {Source::coils, 0},
       true,
       false},
      {"温度设置",
       "temperature_set_point",
       "°C",
       0.1,
       Kind::Plain,
       {Source::registers, 40},
       false,
       true},
      {"FSC最小输出比例",
       "fsc_minimum_output_ratio",
       "%",
       1,
       Kind::Plain,
       {Source::registers, 206},
       false,
       true},
      {"1#辅助报警", "auxiliary_alarm_1", "", 1, Kind::AlarmText, {Source::coils, 23}, true, false},
      {"辅助报警1",
       "auxiliary_alarm_input_1",
       "",
       1,
       Kind::AlarmText,
       {Source::registers, 115},
       true,
       false},
      {"开关机", "unit_on_off", "", 1, Kind::Choice, {Source::coils, 176}, false, false},
      {"更新时间", "update_time", "", 1, Kind::Plain, {Source::stamp, 650}, false, false},
  };
  for (const Expected& row : rows) {
    SCOPED_TRACE(row.label);
    const Point* point = view::find_point(row.key);
    // Stops here for a missing key, since the lines below dereference the pointer.
    ASSERT_NE(point, nullptr);
    EXPECT_STREQ(point->label, row.label);
    EXPECT_STREQ(point->unit, row.unit);
    EXPECT_EQ(point->scale, row.scale);
    // The time stamp is put together from several bytes rather than rendered by a kind, so its
    // kind is not compared.
    if (row.source.table != Source::stamp) {
      EXPECT_EQ(point->kind, row.kind);
    }
    EXPECT_EQ(point->source.table, row.source.table);
    EXPECT_EQ(point->source.address, row.source.address);
    EXPECT_EQ(point->alarm, row.alarm);
    EXPECT_EQ(point->numeric, row.numeric);
  }
  EXPECT_EQ(view::find_point("no_such_point"), nullptr);
  EXPECT_EQ(view::find_point(""), nullptr);
}

// The last write of a label decides its kind, source and section.
TEST(Points, KindSourceAndSectionAreThoseOfTheLastWrite) {
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const Point& point = kPoints[i];
    // The stamp is not looked up among the section rows; its label is all that is checked.
    if (point.source.table == Source::stamp) {
      EXPECT_STREQ(point.label, view::kUpdateTimeLabel);
      continue;
    }
    const view::Row* last = nullptr;
    const view::Section* section = nullptr;
    // Goes through the sections in write order and does not stop at a match, so a later row with
    // the same label replaces the earlier one, just as a later write does in the view.
    for (const view::Section* s : view::kSectionsInWriteOrder) {
      for (const view::Row& row : *s) {
        if (std::string(row.label) == point.label) {
          last = &row;
          section = s;
        }
      }
    }
    // A point whose label no section writes would leave both pointers null.
    ASSERT_NE(last, nullptr) << point.label;
    EXPECT_EQ(point.kind, last->kind) << point.label;
    EXPECT_EQ(point.source.table, last->source.table) << point.label;
    EXPECT_EQ(point.source.address, last->source.address) << point.label;
    EXPECT_STREQ(point.section, section->name) << point.label;
  }
}

// The set points, which the view shows as the unit keeps them: in tenths of their unit.
bool kept_in_tenths(const Point& point) {
  return std::string(point.key) == "temperature_set_point" ||
         std::string(point.key) == "humidity_set_point";
}

// Checks every point against the rendered view for one record: number or text, the value itself,
// and the alarm flag.
void expect_values_match_view(const KV7120PD9HX2_Data_t& record) {
  const Json::Value view = view_of(record);
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const Point& point = kPoints[i];
    SCOPED_TRACE(point.key);
    const Json::Value& shown = view[point.label];
    const view::PointValue value = view::point_value(point, record);
    ASSERT_EQ(value.is_number, shown.isDouble());
    if (value.is_number) {
      // The view divides in single precision; the point is the nearest double to the decimal.
      const double in_unit = shown.asDouble() / (kept_in_tenths(point) ? 10 : 1);
      // The tolerance grows with the value, as float error does, and is at least 1e-6. For 65535
      // hundredths the view has 655.3499755859375 against 655.35, a gap of about 0.00002 where
      // about 0.00066 is allowed.
      EXPECT_NEAR(value.number, in_unit, 1e-6 * std::max(1.0, value.number));
    } else {
      EXPECT_EQ(value.text, shown.asString());
    }
    const Json::Value& flag = view[view::kAlertArrayLabel][point.label];
    // A label without a flag reads as null from the const view, which counts as not raised. A
    // point that is no alarm must therefore answer false.
    EXPECT_EQ(view::alarm_raised(point, record), flag.isBool() && flag.asBool());
  }
}

TEST(Points, ValuesAreThoseTheViewShows) {
  expect_values_match_view(KV7120PD9HX2_Data_t{});
  // The fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 random(7120);
  for (int round = 0; round < 20; ++round) {
    KV7120PD9HX2_Data_t record{};
    // Small bytes reach every listed text, the invalid text and the alarms.
    for (unsigned char& byte : record.bytes) byte = static_cast<unsigned char>(random() % 4);
    // Odd rounds overwrite the small bytes with the full byte range, which reaches large register
    // values; even rounds keep them.
    if (round % 2 == 1) {
      for (unsigned char& byte : record.bytes) byte = static_cast<unsigned char>(random());
    }
    expect_values_match_view(record);
  }
}

// Uses hand-worked values and exact comparison, unlike the tolerance against the view: 231 tenths
// must be the double 23.1, not a widened float.
TEST(Points, NumbersAreInTheirUnitAndTextsUtf8) {
  KV7120PD9HX2_Data_t record = record_with({});
  put_u16(record, 237, 231);  // indoor temperature, tenths
  put_u16(record, 253, 1);    // suction pressure 1, hundredths
  put_u16(record, 375, 500);  // humidity set point (register 39), in tenths
  put_u16(record, 642, 2);    // running state "停机中"
  // The year is stored low byte first: 0x07EA is 2026. The next five bytes are month, day, hour,
  // minute and second, and the text does not pad them, hence "9:5:0".
  record.bytes[650] = 0xEA;   // 2026
  record.bytes[651] = 0x07;
  record.bytes[652] = 12;
  record.bytes[653] = 18;
  record.bytes[654] = 9;
  record.bytes[655] = 5;
  record.bytes[656] = 0;
  struct Case {
    const char* key;
    bool is_number;
    double number;
    const char* text;
  };
  // run_indication is not set above, so its zero byte has to read as "关".
  for (const Case& c : {
           Case{"indoor_temperature", true, 23.1, ""},
           Case{"suction_pressure_1", true, 0.01, ""},
           Case{"humidity_set_point", true, 50, ""},
           Case{"running_state", false, 0, "停机中"},
           Case{"run_indication", false, 0, "关"},
           Case{"update_time", false, 0, "2026-12-18 9:5:0"},
       }) {
    SCOPED_TRACE(c.key);
    const view::PointValue value = view::point_value(*view::find_point(c.key), record);
    EXPECT_EQ(value.is_number, c.is_number);
    if (c.is_number) {
      EXPECT_EQ(value.number, c.number);
    } else {
      EXPECT_EQ(value.text, c.text);
    }
  }
}

// Settings are the values an operator sets: the configuration parameters, manual control and
// alarm behaviour, condenser fan control, the calibration offsets, the inverters' forced
// outputs and the run-time resets; not readings, states, alarms or the unit's command coils.
TEST(Points, SettingsAreTheUnitsSettingRegisters) {
  // A sample from both sides, with near namesakes: compressor_1_manual_automatic is a setting,
  // while the unit's own manual_automatic is not.
  const struct {
    const char* key;
    bool setting;
  } cases[] = {
      {"restore_factory_settings", true},
      {"network_address", true},
      {"temperature_set_point", true},
      {"restart_on_power_return", true},
      {"return_air_temperature_calibration", true},
      {"humidifier_current_calibration", true},
      {"fsc_temperature_hysteresis", true},
      {"compressor_1_manual_automatic", true},
      {"fsc_minimum_output_ratio", true},
      {"ambient_temperature_1", true},
      {"inverter_1_forced_output", true},
      {"reset_of_the_unit_run_time", true},
      {"indoor_temperature", false},
      {"address_used_for_the_inverter_output_test", false},
      {"run_indication", false},
      {"filter_clogged", false},
      {"return_air_temperature_sensor_fault", false},
      {"unit_on_off", false},
      {"manual_automatic", false},
      {"running_state", false},
      {"cooling_mode_shown", false},
      {"update_time", false},
  };
  for (const auto& c : cases) {
    const Point* point = view::find_point(c.key);
    ASSERT_NE(point, nullptr) << c.key;
    EXPECT_EQ(point->setting, c.setting) << c.key;
  }
}

// Text points in English: one word per text of the unit, "invalid" for a value without one.
TEST(Points, TextValuesInEnglish) {
  // Each row gives the record offset that the point reads. For running_state, 256 is stored as the
  // bytes 0 and 1, so "invalid" shows that both bytes are read. Any nonzero alarm byte, such as 5,
  // is "alarm". The numeric point and the time stamp have no English word and give an empty one.
  const struct {
    const char* key;
    std::size_t offset;
    unsigned value;
    const char* english;
  } cases[] = {
      {"unit_on_off", 639, 1, "on"},
      {"unit_on_off", 639, 0, "off"},
      {"unit_on_off", 639, 2, "invalid"},
      {"running_state", 642, 2, "stopping"},
      {"running_state", 642, 256, "invalid"},
      {"filter_clogged", 200, 0, "closed"},
      {"filter_clogged", 200, 1, "open"},
      {"return_air_temperature_sensor_fault", 56, 0, "normal"},
      {"return_air_temperature_sensor_fault", 56, 5, "alarm"},
      {"electric_heater_control_method", 425, 0, "one_to_one"},
      {"run_indication", 4, 1, "on"},
      {"indoor_temperature", 237, 231, ""},
      {"update_time", 650, 7, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.value);
    const Point* point = view::find_point(c.key);
    ASSERT_NE(point, nullptr);
    KV7120PD9HX2_Data_t record{};
    put_u16(record, c.offset, c.value);  // a coil's byte and a zero after it
    EXPECT_EQ(view::english_state(*point, record), c.english);
  }

  using States = std::vector<std::string_view>;
  // The states come in the order of their raw values, with "invalid" last.
  EXPECT_EQ(view::english_states(*view::find_point("unit_on_off")),
            (States{"off", "on", "invalid"}));
  EXPECT_EQ(view::english_states(*view::find_point("filter_clogged")),
            (States{"closed", "open", "invalid"}));
  // An alarm has no "invalid" state, because each nonzero value already means "alarm".
  EXPECT_EQ(view::english_states(*view::find_point("return_air_temperature_sensor_fault")),
            (States{"normal", "alarm"}));
  EXPECT_EQ(view::english_states(*view::find_point("running_state")),
            (States{"stopped", "running", "stopping", "invalid"}));
  EXPECT_TRUE(view::english_states(*view::find_point("indoor_temperature")).empty());
  EXPECT_TRUE(view::english_states(*view::find_point("update_time")).empty());
}

// Whatever the record, a text point's English word is one of its states, and each text the
// view shows stands for one English word and the other way round.
TEST(Points, EveryEnglishValueIsOneOfThePointsStates) {
  // Two maps per point, text to English and English to text. Both are kept over all rounds, so a
  // pairing seen in one record is held against later ones. The English words are stored as
  // string_view, so english_state() has to return words that outlive the record they were read
  // from.
  std::map<std::string, std::map<std::string, std::string_view>> english_of;
  std::map<std::string, std::map<std::string_view, std::string>> text_of;
  std::mt19937 random(21);
  for (int round = 0; round < 40; ++round) {
    KV7120PD9HX2_Data_t record{};
    // Values 0 to 4 make the listed texts frequent and still produce invalid ones.
    for (unsigned char& byte : record.bytes) byte = static_cast<unsigned char>(random() % 5);
    for (const Point& point : kPoints) {
      SCOPED_TRACE(point.key);
      const std::vector<std::string_view> states = view::english_states(point);
      const std::string_view english = view::english_state(point, record);
      if (point.numeric || point.source.table == Source::stamp) {
        // Numbers and the time stamp have neither a state list nor an English word, so the checks
        // below do not apply to them.
        EXPECT_TRUE(states.empty() && english.empty());
        continue;
      }
      // A set drops duplicates, so equal sizes mean that no state is listed twice.
      EXPECT_EQ(std::set<std::string_view>(states.begin(), states.end()).size(), states.size());
      EXPECT_NE(std::find(states.begin(), states.end(), english), states.end()) << english;
      const std::string text = view::point_value(point, record).text;
      // emplace() keeps an existing entry and returns it, so the first sighting compares with
      // itself and later ones with the first. If one text had "on" in one round and "off" in
      // another, this line would fail.
      EXPECT_EQ(english_of[point.key].emplace(text, english).first->second, english) << text;
      // The reverse check catches two different texts that share one English word.
      EXPECT_EQ(text_of[point.key].emplace(english, text).first->second, text) << english;
    }
  }
}

}  // namespace
}  // namespace kv::test
