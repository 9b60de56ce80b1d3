#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "view/points.h"

namespace kv::app {

// Where kvhost's values stand for an SNMP manager: rows of ENTITY-MIB's entPhysicalTable (a
// chassis per unit, a sensor per measurement), ENTITY-SENSOR-MIB's entPhySensorTable (the
// measurements), and kvhost's own MIB under an enterprise arc (every point of every unit, the
// raised alarms, the notifications). One layout for the subagent and for the MIB module that
// the build writes from it.
using Oid = std::vector<std::uint32_t>;

// "1.3.6.1.4.1.32473.7120" as its sub-identifiers; nothing for any other text than 2 to 100
// sub-identifiers of at most 4294967295 each, the first 0 to 2, joined by dots.
std::optional<Oid> parse_oid(std::string_view text);
std::string oid_text(const Oid& oid);
// `base` followed by `more`.
Oid oid_of(const Oid& base, std::initializer_list<std::uint32_t> more);

// ENTITY-MIB (RFC 4133: entPhysicalTable's columns 2 to 18) and ENTITY-SENSOR-MIB (RFC 3433).
inline const Oid kEntPhysicalTable{1, 3, 6, 1, 2, 1, 47, 1, 1, 1};
inline const Oid kEntLastChangeTime{1, 3, 6, 1, 2, 1, 47, 1, 4, 1};
inline const Oid kEntPhySensorTable{1, 3, 6, 1, 2, 1, 99, 1, 1};
// SNMPv2-MIB's snmpTrapOID.0, the first varbind of a notification after sysUpTime.0.
inline const Oid kSnmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

// ENTITY-MIB's PhysicalClass values that kvhost's rows take.
enum class PhysicalClass : int { chassis = 3, sensor = 8 };

// ENTITY-SENSOR-MIB's EntitySensorDataType values that a point's unit of measure gives.
enum class SensorType : int {
  other = 1,
  volts_ac = 3,
  amperes = 5,
  hertz = 7,
  celsius = 8,
  percent_rh = 9
};
// And EntitySensorStatus.
enum class SensorStatus : int { ok = 1, unavailable = 2 };
// EntitySensorDataScale units(9): a value in the unit itself, its precision giving the decimals.
inline constexpr int kSensorScaleUnits = 9;

// The measurements of a unit, each a sensor row: the numeric points that are no setting, in the
// order of the point list.
const std::vector<const view::Point*>& sensor_points();
SensorType sensor_type(const view::Point& point);
// A point's unit of measure in ASCII words, as a MIB's UNITS clause and entPhySensorUnitsDisplay
// give it ("degrees Celsius", "percent RH"); empty where the point has none.
const char* unit_words(const view::Point& point);
// Decimal digits of the point's value in its unit: 1 for tenths, 2 for hundredths, 0 else.
int precision(const view::Point& point);
// A numeric point's value in steps of its precision (235 for 23.5 °C), as the unit keeps it.
long scaled_value(const view::Point& point, const KV7120PD9HX2_Data_t& record);

// entPhysicalIndex of the rows of the unit that is `unit` (from 0) in the site: its chassis,
// and its sensors after it, the i-th (from 0) of sensor_points() at chassis + 1 + i (the build
// fails when a unit has kPhysicalRowsPerUnit sensors).
inline constexpr std::uint32_t kPhysicalRowsPerUnit = 1000;
constexpr std::uint32_t chassis_index(std::size_t unit) {
  return static_cast<std::uint32_t>((unit + 1) * kPhysicalRowsPerUnit);
}
constexpr std::uint32_t sensor_index(std::size_t unit, std::size_t sensor) {
  return chassis_index(unit) + 1 + static_cast<std::uint32_t>(sensor);
}

// kvhost's MIB, relative to its arc:
//   .0.N  notifications            .1.1      kvhostSite
//   .1.2  kvhostUnitTable          .1.3      kvhostValueTable: one column per point, in the
//   .1.4  kvhostAlarmTable                   order of the point list, from 1
//   .1.5  the objects notifications carry     .2  conformance
// Its own objects besides the point columns, one row each:
enum class KvhostObject {
  site,
  unit_index,
  unit_name,
  unit_slave,
  unit_answering,
  unit_last_cycle,
  unit_physical_index,
  alarm_point,
  alarm_unit,
  alarm_key,
  alarm_gloss,
  alarm_since,
  notified_unit,
  notified_alarm_key,
  notified_gloss,
  notified_time,
};
inline constexpr std::size_t kKvhostObjectCount =
    static_cast<std::size_t>(KvhostObject::notified_time) + 1;

enum class Syntax { admin_string, integer, truth_value, date_and_time };
enum class Access { not_accessible, accessible_for_notify, read_only };

struct KvhostObjectRow {
  KvhostObject object;
  const char* name;
  const char* suffix;  // under the arc: "1.2.1.2"
  Syntax syntax;
  const char* range;  // of an integer, as the MIB writes it: "(1..247)"; nullptr for none
  Access access;
  const char* description;
};
const KvhostObjectRow& kvhost_object(KvhostObject object);
// The object's OID under `arc` (an instance of a column takes its index after it).
Oid object_oid(const Oid& arc, KvhostObject object);

// The tables' entries under the arc.
inline const Oid kUnitEntry{1, 2, 1};
inline const Oid kValueEntry{1, 3, 1};
inline const Oid kAlarmEntry{1, 4, 1};

// The notifications, under the arc's .0.
enum class Notification { alarm_raised = 1, alarm_cleared = 2, unit_offline = 3, unit_online = 4 };

// The column of a point in kvhostValueTable (from 1), and its descriptor: "kvhost" and the key
// in camel case (kvhostIndoorTemperature).
std::uint32_t value_column(const view::Point& point);
std::string mib_name(const view::Point& point);

}  // namespace kv::app
