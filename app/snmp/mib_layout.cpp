/*
 * Maps kvhost's data onto SNMP: the sensor type, unit words, decimals, column and descriptor of a
 * point, and the fixed facts of kvhost's own objects. A point takes its column from its place in
 * view::kPoints, so reordering that list renumbers the value columns, while kvhost's own objects
 * take their numbers from the suffixes in kObjects. object_oid reads such a suffix with parse_oid
 * and hangs it under the arc. Apart from the list that sensor_points() builds once, the functions
 * keep no state.
 */
#include "app/snmp/mib_layout.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace kv::app {
namespace {

// A point's unit of measure as the standard MIBs take it. Of the percentages only relative
// humidity has a sensor type of its own; valve openings and fan outputs are others, told apart
// by their gloss, which names the humidity.
struct MeasureUnit {
  const char* unit;  // the point's
  SensorType type;
  const char* words;
};
// clang-format off
constexpr MeasureUnit kMeasureUnits[] = {
  {"°C",  SensorType::celsius,  "degrees Celsius"},
  {"%",   SensorType::other,    "percent"},
  {"bar", SensorType::other,    "bar"},
  {"K",   SensorType::other,    "kelvin"},
  {"A",   SensorType::amperes,  "amperes"},
  {"V",   SensorType::volts_ac, "volts"},
  {"Hz",  SensorType::hertz,    "hertz"},
  {"kg",  SensorType::other,    "kilograms"},
};
// clang-format on
constexpr MeasureUnit kRelativeHumidity{"%", SensorType::percent_rh, "percent RH"};
constexpr MeasureUnit kNoUnit{"", SensorType::other, ""};

// Compares the unit by its exact text. A "%" point whose gloss contains "humidity" in lower case
// gets kRelativeHumidity instead of the plain percent row, and a unit that no row names ends at
// kNoUnit, whose empty words tell callers that there is nothing to print.
const MeasureUnit& measure_unit(const view::Point& point) {
  const bool humidity = std::strstr(point.gloss, "humidity") != nullptr;
  for (const MeasureUnit& row : kMeasureUnits) {
    if (std::strcmp(row.unit, point.unit) != 0) continue;
    return humidity && row.type == SensorType::other && std::strcmp(row.unit, "%") == 0
               ? kRelativeHumidity
               : row;
  }
  return kNoUnit;
}

using O = KvhostObject;
// clang-format off
constexpr KvhostObjectRow kObjects[] = {
  {O::site, "kvhostSite", "1.1", Syntax::admin_string, nullptr, Access::read_only,
   "The name of the site whose units kvhost polls."},
  {O::unit_index, "kvhostUnitIndex", "1.2.1.1", Syntax::integer, "(1..65535)", Access::not_accessible,
   "The unit's place among the units of the site, from 1, as the settings list them."},
  {O::unit_name, "kvhostUnitName", "1.2.1.2", Syntax::admin_string, nullptr, Access::read_only,
   "The unit's name in the site (slave-N when the settings give it none)."},
  {O::unit_slave, "kvhostUnitSlave", "1.2.1.3", Syntax::integer, "(1..247)", Access::read_only,
   "The unit's Modbus slave address on its line."},
  {O::unit_answering, "kvhostUnitAnswering", "1.2.1.4", Syntax::truth_value, nullptr, Access::read_only,
   "true while the unit completes its polling cycles; false before its first completed cycle "
   "and once it is offline (after three failed rounds in a row)."},
  {O::unit_last_cycle, "kvhostUnitLastCycle", "1.2.1.5", Syntax::date_and_time, nullptr, Access::read_only,
   "The local time at which the unit's last polling cycle completed; absent before the first."},
  {O::unit_physical_index, "kvhostUnitPhysicalIndex", "1.2.1.6", Syntax::integer, "(1..2147483647)", Access::read_only,
   "The entPhysicalIndex of the unit's chassis row in ENTITY-MIB's entPhysicalTable; its "
   "measurements follow it as the sensor rows of ENTITY-SENSOR-MIB's entPhySensorTable."},
  {O::alarm_point, "kvhostAlarmPoint", "1.4.1.1", Syntax::integer, nullptr, Access::not_accessible,
   "The alarm's column in kvhostValueTable."},
  {O::alarm_unit, "kvhostAlarmUnit", "1.4.1.2", Syntax::admin_string, nullptr, Access::read_only,
   "The name of the unit that raised the alarm."},
  {O::alarm_key, "kvhostAlarmKey", "1.4.1.3", Syntax::admin_string, nullptr, Access::read_only,
   "The alarm's point key (filter_clogged), as MQTT, the metrics and the history name it."},
  {O::alarm_gloss, "kvhostAlarmGloss", "1.4.1.4", Syntax::admin_string, nullptr, Access::read_only,
   "What the alarm means, in English (filter clogged)."},
  {O::alarm_since, "kvhostAlarmSince", "1.4.1.5", Syntax::date_and_time, nullptr, Access::read_only,
   "The local time of the first record that showed the alarm raised."},
  {O::notified_unit, "kvhostNotifiedUnit", "1.5.1", Syntax::admin_string, nullptr, Access::accessible_for_notify,
   "The name of the unit a notification tells of."},
  {O::notified_alarm_key, "kvhostNotifiedAlarmKey", "1.5.2", Syntax::admin_string, nullptr, Access::accessible_for_notify,
   "The point key of the alarm a notification tells of."},
  {O::notified_gloss, "kvhostNotifiedGloss", "1.5.3", Syntax::admin_string, nullptr, Access::accessible_for_notify,
   "What that alarm means, in English."},
  {O::notified_time, "kvhostNotifiedTime", "1.5.4", Syntax::date_and_time, nullptr, Access::accessible_for_notify,
   "When it happened: the local time of the record that showed the change, or of the round "
   "in which the unit went offline or answered again."},
};
// clang-format on

constexpr bool one_row_per_object() {
  // The static_assert in kvhost_object evaluates this, so a row that is missing, extra or out of
  // order stops the compilation. Comparing the sizes first keeps the loop within the table.
  if (std::size(kObjects) != kKvhostObjectCount) return false;
  for (std::size_t i = 0; i < kKvhostObjectCount; ++i) {
    if (static_cast<std::size_t>(kObjects[i].object) != i) return false;
  }
  return true;
}

}  // namespace

std::optional<Oid> parse_oid(std::string_view text) {
  Oid oid;
  std::size_t at = 0;
  // The test is <= so that an empty text or a final dot still gives one last, empty part, which is
  // refused: "1.3." fails on its third part. After a good last part, at is one past the size and
  // the loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find('.', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view part = text.substr(at, end - at);
    // No 32-bit number has more than ten digits, and ten cannot overflow the 64-bit sum below. A
    // leading zero is refused while "0" itself passes, so an OID has just one spelling.
    if (part.empty() || part.size() > 10 || (part.size() > 1 && part[0] == '0'))
      return std::nullopt;
    std::uint64_t number = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (number > 0xffffffffu) return std::nullopt;
    oid.push_back(static_cast<std::uint32_t>(number));
    at = end + 1;
  }
  if (oid.size() < 2 || oid.size() > 100 || oid[0] > 2) return std::nullopt;
  return oid;
}

std::string oid_text(const Oid& oid) {
  std::string text;
  for (std::uint32_t part : oid) text += (text.empty() ? "" : ".") + std::to_string(part);
  return text;
}

Oid oid_of(const Oid& base, std::initializer_list<std::uint32_t> more) {
  Oid oid = base;
  oid.insert(oid.end(), more);
  return oid;
}

const std::vector<const view::Point*>& sensor_points() {
  // Built at the first call and kept from then on, with pointers into view::kPoints. A sensor's
  // place here is what sensor_index takes, so a measurement added in the middle of the point list
  // moves the entPhysicalIndex of those after it.
  static const std::vector<const view::Point*> points = [] {
    std::vector<const view::Point*> found;
    for (const view::Point& point : view::kPoints) {
      if (point.numeric && !point.setting) found.push_back(&point);
    }
    return found;
  }();
  return points;
}

SensorType sensor_type(const view::Point& point) {
  return measure_unit(point).type;
}

const char* unit_words(const view::Point& point) {
  return measure_unit(point).words;
}

int precision(const view::Point& point) {
  int digits = 0;
  // Counts the steps of ten that bring the scale up to 1: 0.01 goes to 0.1 and then to 1, which
  // gives 2. The bound is 0.999 because the products may land a hair under 1, and the limit of 9
  // ends the loop for a scale of 0.
  for (double step = point.scale; step < 0.999 && digits < 9; step *= 10) ++digits;
  return digits;
}

long scaled_value(const view::Point& point, const KV7120PD9HX2_Data_t& record) {
  const double value = view::point_value(point, record).number;
  // Rounds because decimal fractions are seldom exact in binary: 0.29 * 100 comes out just below
  // 29, and cutting it off would lose a step.
  return std::lround(value * std::pow(10.0, precision(point)));
}

const KvhostObjectRow& kvhost_object(KvhostObject object) {
  static_assert(one_row_per_object(), "one row per object, in the order of KvhostObject");
  return kObjects[static_cast<std::size_t>(object)];
}

Oid object_oid(const Oid& arc, KvhostObject object) {
  Oid oid = arc;
  const std::optional<Oid> suffix = parse_oid(kvhost_object(object).suffix);
  oid.insert(oid.end(), suffix->begin(), suffix->end());
  return oid;
}

std::uint32_t value_column(const view::Point& point) {
  // The place is worked out from the address, so the point must be the element of view::kPoints
  // itself and not a copy.
  return static_cast<std::uint32_t>(&point - view::kPoints.data()) + 1;
}

std::string mib_name(const view::Point& point) {
  std::string name = "kvhost";
  bool word_start = true;
  // Drops each underscore and raises the letter after it. Keys that differ only by a doubled
  // underscore would give the same name; mib_text refuses such a pair.
  for (const char* c = point.key; *c != '\0'; ++c) {
    if (*c == '_') {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    word_start = false;
  }
  return name;
}

}  // namespace kv::app
