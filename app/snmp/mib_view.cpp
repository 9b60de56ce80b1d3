/*
 * Answers SNMP reads from an AgentSite held in memory. MibView keeps a list of tables, each with
 * its entry OID, the AgentSite row list it walks and a function for each column; get looks one
 * instance up, and next walks the same list for GETNEXT. Both search the row lists by bisection,
 * so the rows must be sorted, and next also needs tables and columns in ascending OID order. The
 * column functions take their index for granted, because they are called with indexes from those
 * lists. Hence units_changed has to run once the units are filled in, and rows_changed after a
 * change of values or alarms.
 */
#include "app/snmp/mib_view.h"

#include <algorithm>
#include <ctime>

namespace kv::app {

namespace {

using ValueFn = MibView::ValueFn;

// The one row, .0, that a table without a row list gets, so that scalars go through the same
// lookup and walk as tables.
const std::vector<Oid> kScalarRow{{0}};

// Leaves the type alone: a new SnmpValue is an integer already.
std::optional<SnmpValue> integer(long number) {
  SnmpValue value;
  value.number = number;
  return value;
}

std::optional<SnmpValue> octets(std::string text) {
  SnmpValue value;
  value.type = SnmpValue::Type::octets;
  value.octets = std::move(text);
  return value;
}

// The count travels in the signed number; set_value in the agent casts it back to unsigned, which
// restores the same value.
std::optional<SnmpValue> timeticks(unsigned long ticks) {
  SnmpValue value;
  value.type = SnmpValue::Type::timeticks;
  value.number = static_cast<long>(ticks);
  return value;
}

std::optional<SnmpValue> object_id(Oid oid) {
  SnmpValue value;
  value.type = SnmpValue::Type::object_id;
  value.object = std::move(oid);
  return value;
}

constexpr long kTrue = 1;  // TruthValue
constexpr long kFalse = 2;

// EntitySensorValue's range.
long sensor_range(long value) {
  // Clamps rather than fails: 1500000000 is reported as 1000000000. Only sensor_value goes through
  // here; kvhost's own value columns give the scaled value as it is.
  return std::clamp(value, -1000000000L, 1000000000L);
}

// The unit of a one-number index (kvhost's tables): nullptr outside the site.
const AgentUnit* unit_of(const AgentSite& state, std::uint32_t number) {
  // Indexes count from 1, so 1 is units[0]; 0 has to be refused before the subtraction, which
  // would wrap around.
  if (number < 1 || number > state.units.size()) return nullptr;
  return &state.units[number - 1];
}

// A row of entPhysicalTable: a unit's chassis, or one of its sensors.
struct PhysicalRow {
  // Stays nullptr when the index names no row.
  const AgentUnit* unit = nullptr;
  std::size_t unit_number = 0;          // from 0
  const view::Point* sensor = nullptr;  // nullptr for the chassis
  std::size_t sensor_number = 0;        // from 0
};

// Splits an entPhysicalIndex into unit and sensor. With N rows per unit, N + 1 gives unit 0 and,
// as the remainder is 1, sensor 0; 2N gives unit 1 with remainder 0, its chassis. The indexes that
// units_changed makes must stay the inverse of this.
PhysicalRow physical_row(const AgentSite& state, const Oid& index) {
  PhysicalRow row;
  // An index below one unit's worth of rows would make the quotient 0 and the subtraction below
  // wrap around.
  if (index.size() != 1 || index[0] < kPhysicalRowsPerUnit) return row;
  row.unit_number = index[0] / kPhysicalRowsPerUnit - 1;
  const std::size_t within = index[0] % kPhysicalRowsPerUnit;
  // A remainder past the last sensor is a gap in the numbering, not a row. The unit is still
  // nullptr on this return, although unit_number is set already.
  if (row.unit_number >= state.units.size() || within > sensor_points().size()) return row;
  row.unit = &state.units[row.unit_number];
  if (within > 0) {
    row.sensor_number = within - 1;
    row.sensor = sensor_points()[row.sensor_number];
  }
  return row;
}

// The columns of entPhysicalTable, by what the row is.
std::optional<SnmpValue> physical_descr(const AgentSite& state, const Oid& index, std::size_t) {
  // The unit is used without a check: the index comes from physical_rows, so it names a row.
  const PhysicalRow row = physical_row(state, index);
  if (row.sensor == nullptr) {
    return octets("precision air-conditioning unit kv7120pd9hx2 at Modbus slave " +
                  std::to_string(row.unit->slave));
  }
  return octets(std::string(row.sensor->gloss) + " (point " + row.sensor->key + ")");
}

std::optional<SnmpValue> physical_vendor_type(const AgentSite&, const Oid&, std::size_t) {
  return object_id({0, 0});  // no type registered for it
}

std::optional<SnmpValue> physical_contained_in(const AgentSite& state, const Oid& index,
                                               std::size_t) {
  const PhysicalRow row = physical_row(state, index);
  // 0 says that the chassis is contained in no other row; a sensor names the chassis of its own
  // unit.
  return integer(row.sensor == nullptr ? 0 : chassis_index(row.unit_number));
}

std::optional<SnmpValue> physical_class(const AgentSite& state, const Oid& index, std::size_t) {
  return integer(static_cast<long>(physical_row(state, index).sensor == nullptr
                                       ? PhysicalClass::chassis
                                       : PhysicalClass::sensor));
}

std::optional<SnmpValue> physical_parent_position(const AgentSite& state, const Oid& index,
                                                  std::size_t) {
  const PhysicalRow row = physical_row(state, index);
  // Sensors count from 1 within their chassis, so sensor_number 0 is position 1; -1 says that a
  // chassis has no position.
  return integer(row.sensor == nullptr ? -1 : static_cast<long>(row.sensor_number) + 1);
}

std::optional<SnmpValue> physical_name(const AgentSite& state, const Oid& index, std::size_t) {
  const PhysicalRow row = physical_row(state, index);
  if (row.sensor == nullptr) return octets(state.site + " " + row.unit->name);
  return octets(row.unit->name + " " + row.sensor->gloss);
}

std::optional<SnmpValue> physical_model(const AgentSite& state, const Oid& index, std::size_t) {
  return octets(physical_row(state, index).sensor == nullptr ? "kv7120pd9hx2" : "");
}

std::optional<SnmpValue> physical_is_fru(const AgentSite& state, const Oid& index, std::size_t) {
  return integer(physical_row(state, index).sensor == nullptr ? kTrue : kFalse);
}

std::optional<SnmpValue> empty_text(const AgentSite&, const Oid&, std::size_t) {
  return octets("");
}

// '0000000000000000'H: the date of manufacture is not known.
std::optional<SnmpValue> unknown_date(const AgentSite&, const Oid&, std::size_t) {
  return octets(std::string(8, '\0'));
}

// The columns of entPhySensorTable.
std::optional<SnmpValue> sensor_type_of(const AgentSite& state, const Oid& index, std::size_t) {
  // Only sensor rows reach the functions of this table, as sensor_rows leaves out the chassis, so
  // the sensor pointer can be followed.
  return integer(static_cast<long>(sensor_type(*physical_row(state, index).sensor)));
}

std::optional<SnmpValue> sensor_scale(const AgentSite&, const Oid&, std::size_t) {
  return integer(kSensorScaleUnits);
}

std::optional<SnmpValue> sensor_precision(const AgentSite& state, const Oid& index, std::size_t) {
  return integer(precision(*physical_row(state, index).sensor));
}

std::optional<SnmpValue> sensor_value(const AgentSite& state, const Oid& index, std::size_t) {
  const PhysicalRow row = physical_row(state, index);
  // The column needs some number even while there is no record; sensor_status reports the sensor
  // as unavailable in just that case.
  if (!row.unit->has_values) return integer(0);
  return integer(sensor_range(scaled_value(*row.sensor, row.unit->record)));
}

std::optional<SnmpValue> sensor_status(const AgentSite& state, const Oid& index, std::size_t) {
  const AgentUnit& unit = *physical_row(state, index).unit;
  return integer(static_cast<long>(unit.answering && unit.has_values ? SensorStatus::ok
                                                                     : SensorStatus::unavailable));
}

std::optional<SnmpValue> sensor_units(const AgentSite& state, const Oid& index, std::size_t) {
  return octets(unit_words(*physical_row(state, index).sensor));
}

std::optional<SnmpValue> sensor_time(const AgentSite& state, const Oid& index, std::size_t) {
  // 0 until the unit's first completed cycle; afterwards the uptime at the latest one, also while
  // the unit is offline.
  return timeticks(physical_row(state, index).unit->ticks);
}

std::optional<SnmpValue> sensor_update_rate(const AgentSite& state, const Oid&, std::size_t) {
  return integer(state.update_rate_ms);
}

// entLastChangeTime: the rows stay as they were at the start.
std::optional<SnmpValue> last_change(const AgentSite&, const Oid&, std::size_t) {
  return timeticks(0);
}

// kvhost's own objects.
std::optional<SnmpValue> site_name(const AgentSite& state, const Oid&, std::size_t) {
  return octets(state.site);
}

// kvhost's own objects of a row: a unit's (index: the unit) or a raised alarm's (index: the
// unit and the alarm's value column); what notifications alone carry has no value here.
std::optional<SnmpValue> kvhost_column_value(const AgentSite& state, const Oid& index,
                                             std::size_t arg) {
  const AgentUnit& unit = *unit_of(state, index[0]);
  // A function and not a reference made at once: a unit's index has a single number, so index[1]
  // may be read only in the alarm cases.
  const auto alarm = [&]() -> const view::Point& { return view::kPoints[index[1] - 1]; };
  switch (static_cast<KvhostObject>(arg)) {
    case KvhostObject::unit_name:
    case KvhostObject::alarm_unit:
      return octets(unit.name);
    case KvhostObject::unit_slave:
      return integer(unit.slave);
    case KvhostObject::unit_answering:
      return integer(unit.answering ? kTrue : kFalse);
    case KvhostObject::unit_last_cycle:
      // 0 ticks mean that no cycle has completed yet. Without a value, get finds no instance here
      // and next goes on to the following row.
      if (unit.ticks == 0) return std::nullopt;
      return octets(date_and_time(unit.time));
    case KvhostObject::unit_physical_index:
      return integer(chassis_index(index[0] - 1));
    case KvhostObject::alarm_key:
      return octets(alarm().key);
    case KvhostObject::alarm_gloss:
      return octets(alarm().gloss);
    case KvhostObject::alarm_since:
      // The entry exists because alarm_rows is built from this very map; changing the map without
      // rows_changed afterwards would make at() throw.
      return octets(date_and_time(
          std::chrono::system_clock::time_point(std::chrono::seconds(unit.raised.at(index[1])))));
    // The constructor makes no column for these; the site's name is answered by site_name.
    case KvhostObject::site:
    case KvhostObject::unit_index:
    case KvhostObject::alarm_point:
    case KvhostObject::notified_unit:
    case KvhostObject::notified_alarm_key:
    case KvhostObject::notified_gloss:
    case KvhostObject::notified_time:
      break;
  }
  return std::nullopt;
}

// `arg` is the point's place in kPoints, from 0. The record is current, as value_rows lists only
// units that have values. A state without an English word falls back to the point's own text.
std::optional<SnmpValue> point_column(const AgentSite& state, const Oid& index, std::size_t arg) {
  const AgentUnit& unit = *unit_of(state, index[0]);
  const view::Point& point = view::kPoints[arg];
  if (point.numeric) return integer(scaled_value(point, unit.record));
  const std::string_view word = view::english_state(point, unit.record);
  return octets(word.empty() ? view::point_value(point, unit.record).text : std::string(word));
}

// An OID counts as its own prefix. The size test comes first, or std::equal would read past the
// end of a shorter OID.
bool has_prefix(const Oid& oid, const Oid& prefix) {
  return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

// The last number of the object's suffix is its column number, so a suffix that ends in 3 makes
// column 3. The object itself goes into `arg`, on which kvhost_column_value switches.
MibView::Column kvhost_column(KvhostObject object, ValueFn value) {
  const std::optional<Oid> suffix = parse_oid(kvhost_object(object).suffix);
  return {suffix->back(), value, static_cast<std::size_t>(object)};
}

}  // namespace

// Packs the local time into the fixed binary layout. The year takes two octets, high one first:
// 2024 becomes 7 and 232, as 7 * 256 + 232 = 2024.
std::string date_and_time(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  // The offset goes out as a sign, hours and minutes, so the sign is split off before dividing:
  // -210 minutes become '-', 3 and 30.
  const long offset = local.tm_gmtoff / 60;
  const long away = offset < 0 ? -offset : offset;
  const int year = local.tm_year + 1900;
  // Whole tenths, cut off and not rounded: 734 ms past the second give 7.
  const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(
                          time.time_since_epoch() % std::chrono::seconds(1))
                          .count() /
                      100;
  const char bytes[] = {static_cast<char>(year >> 8),
                        static_cast<char>(year & 0xff),
                        static_cast<char>(local.tm_mon + 1),
                        static_cast<char>(local.tm_mday),
                        static_cast<char>(local.tm_hour),
                        static_cast<char>(local.tm_min),
                        static_cast<char>(local.tm_sec),
                        static_cast<char>(tenths),
                        offset < 0 ? '-' : '+',
                        static_cast<char>(away / 60),
                        static_cast<char>(away % 60)};
  // The length is passed because the array has no terminator and may hold zero octets, such as the
  // hour at midnight.
  return std::string(bytes, sizeof bytes);
}

// Rebuilds the lists that depend only on which units there are. A unit's chassis goes in before
// its sensors, and the units in order, which keeps the lists sorted for the searches in get and
// next. The lists that come and go are rebuilt at the end, since they hold unit numbers too.
void AgentSite::units_changed() {
  physical_rows.clear();
  sensor_rows.clear();
  unit_rows.clear();
  for (std::size_t u = 0; u < units.size(); ++u) {
    physical_rows.push_back({chassis_index(u)});
    for (std::size_t s = 0; s < sensor_points().size(); ++s) {
      physical_rows.push_back({sensor_index(u, s)});
      sensor_rows.push_back({sensor_index(u, s)});
    }
    unit_rows.push_back({static_cast<std::uint32_t>(u + 1)});
  }
  rows_changed();
}

// Builds both lists anew. They come out sorted without a sort: units go in ascending order, and
// `raised` is a map ordered by column. Unit 2 with alarms at columns 5 and 9 gives {2, 5} and then
// {2, 9}.
void AgentSite::rows_changed() {
  value_rows.clear();
  alarm_rows.clear();
  for (std::size_t u = 0; u < units.size(); ++u) {
    const auto number = static_cast<std::uint32_t>(u + 1);
    if (units[u].has_values) value_rows.push_back({number});
    for (const auto& [column, since] : units[u].raised) alarm_rows.push_back({number, column});
  }
}

// The tables are added in ascending OID order and must stay so, with their columns ascending as
// well: next returns the first instance it meets, so one out of place would be skipped or break a
// manager's walk. The code reads the member kvhost, because `arc` has been moved from.
MibView::MibView(Oid arc) : kvhost(std::move(arc)) {
  registered = {kEntPhysicalTable, kEntLastChangeTime, kEntPhySensorTable, kvhost};
  tables.push_back({oid_of(kEntPhysicalTable, {1}),
                    &AgentSite::physical_rows,
                    {{2, physical_descr},
                     {3, physical_vendor_type},
                     {4, physical_contained_in},
                     {5, physical_class},
                     {6, physical_parent_position},
                     {7, physical_name},
                     {8, empty_text},   // hardware revision
                     {9, empty_text},   // firmware revision
                     {10, empty_text},  // software revision
                     {11, empty_text},  // serial number
                     {12, empty_text},  // manufacturer
                     {13, physical_model},
                     {14, empty_text},  // alias
                     {15, empty_text},  // asset id
                     {16, physical_is_fru},
                     {17, unknown_date},
                     {18, empty_text}}});  // URIs
  // The entry is the scalar's parent: column 1 and the row .0 make the instance
  // 1.3.6.1.2.1.47.1.4.1.0.
  tables.push_back({{1, 3, 6, 1, 2, 1, 47, 1, 4}, nullptr, {{1, last_change}}});
  tables.push_back({oid_of(kEntPhySensorTable, {1}),
                    &AgentSite::sensor_rows,
                    {{1, sensor_type_of},
                     {2, sensor_scale},
                     {3, sensor_precision},
                     {4, sensor_value},
                     {5, sensor_status},
                     {6, sensor_units},
                     {7, sensor_time},
                     {8, sensor_update_rate}}});
  // This entry is also a prefix of the kvhost tables that follow; get passes over it when the
  // number after it is not 1.
  tables.push_back({oid_of(kvhost, {1}), nullptr, {{1, site_name}}});
  tables.push_back({oid_of(kvhost, {1, 2, 1}),
                    &AgentSite::unit_rows,
                    {kvhost_column(KvhostObject::unit_name, kvhost_column_value),
                     kvhost_column(KvhostObject::unit_slave, kvhost_column_value),
                     kvhost_column(KvhostObject::unit_answering, kvhost_column_value),
                     kvhost_column(KvhostObject::unit_last_cycle, kvhost_column_value),
                     kvhost_column(KvhostObject::unit_physical_index, kvhost_column_value)}});
  Table values{oid_of(kvhost, {1, 3, 1}), &AgentSite::value_rows, {}};
  for (const view::Point& point : view::kPoints) {
    // Columns count from 1 and kPoints from 0, so the column less 1 is the place that point_column
    // reads.
    values.columns.push_back({value_column(point), point_column, value_column(point) - 1});
  }
  tables.push_back(std::move(values));
  tables.push_back({oid_of(kvhost, {1, 4, 1}),
                    &AgentSite::alarm_rows,
                    {kvhost_column(KvhostObject::alarm_unit, kvhost_column_value),
                     kvhost_column(KvhostObject::alarm_key, kvhost_column_value),
                     kvhost_column(KvhostObject::alarm_gloss, kvhost_column_value),
                     kvhost_column(KvhostObject::alarm_since, kvhost_column_value)}});
}

// Splits the OID into entry, column number and index. Under the value table, arc.1.3.1.7.2 has
// column 7 and index {2}: kPoints[6] of unit 2.
std::optional<SnmpValue> MibView::get(const AgentSite& state, const Oid& oid) const {
  for (const Table& table : tables) {
    // At least two numbers must follow the entry, the column and one of the index, or the reads
    // below would go past the end.
    if (!has_prefix(oid, table.entry) || oid.size() < table.entry.size() + 2) continue;
    const std::uint32_t number = oid[table.entry.size()];
    const Oid index(oid.begin() + static_cast<long>(table.entry.size()) + 1, oid.end());
    const std::vector<Oid>& rows = table.rows != nullptr ? state.*table.rows : kScalarRow;
    // A scalar's parent holds the tables after it: only a column of its own is its.
    for (const Column& column : table.columns) {
      if (column.number != number) continue;
      // The column is this table's, so no later table can hold the instance and the search ends
      // here.
      if (!std::binary_search(rows.begin(), rows.end(), index)) return std::nullopt;
      return column.value(state, index, column.arg);
    }
  }
  return std::nullopt;
}

// Goes through the columns in OID order and, within each, through its rows, and returns the first
// instance that has a value. Nothing means that the subtree under `root` has no more.
std::optional<MibView::Next> MibView::next(const AgentSite& state, const Oid& root, const Oid& from,
                                           bool inclusive) const {
  for (const Table& table : tables) {
    const std::vector<Oid>& rows = table.rows != nullptr ? state.*table.rows : kScalarRow;
    for (const Column& column : table.columns) {
      const Oid column_oid = oid_of(table.entry, {column.number});
      // Stays at the first row when `from` sorts before the column, as all its rows then come
      // after `from`.
      auto row = rows.begin();
      if (has_prefix(from, column_oid)) {
        // What `from` has after the column need not be an existing row. It is empty when `from` is
        // the column itself, and then both searches give the first row.
        const Oid after(from.begin() + static_cast<long>(column_oid.size()), from.end());
        // With rows {1}, {2}, {3} and a rest of {2}, the inclusive search gives {2} and the other
        // {3}.
        row = inclusive ? std::lower_bound(rows.begin(), rows.end(), after)
                        : std::upper_bound(rows.begin(), rows.end(), after);
      } else if (from > column_oid) {
        continue;  // the whole column comes before `from`
      }
      for (; row != rows.end(); ++row) {
        Oid oid = column_oid;
        oid.insert(oid.end(), row->begin(), row->end());
        if (!has_prefix(oid, root)) {
          // The OIDs come in ascending order, so past the root's subtree nothing later can lie
          // under it.
          if (oid > root) return std::nullopt;
          continue;  // before the root
        }
        // A row may have no value in this column, such as the last cycle of a unit that has
        // completed none; the walk then goes on.
        if (std::optional<SnmpValue> value = column.value(state, *row, column.arg)) {
          return Next{std::move(oid), std::move(*value)};
        }
      }
    }
  }
  return std::nullopt;
}

// Checks the OID's shape and ranges, not whether the row exists now: a unit without values still
// gives a cell, so a SET can be addressed to it.
std::optional<MibView::Cell> MibView::value_cell(const AgentSite& state, const Oid& oid) const {
  const Oid entry = oid_of(kvhost, {1, 3, 1});
  // Exactly two numbers follow the entry, the column and the unit, both from 1.
  if (!has_prefix(oid, entry) || oid.size() != entry.size() + 2) return std::nullopt;
  const std::uint32_t column = oid[entry.size()];
  const std::uint32_t unit = oid[entry.size() + 1];
  if (column < 1 || column > view::kPointCount || unit_of(state, unit) == nullptr) {
    return std::nullopt;
  }
  // The cell counts units from 0, as AgentSite::units does.
  return Cell{unit - 1, &view::kPoints[column - 1]};
}

}  // namespace kv::app
