#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/snmp/mib_layout.h"
#include "record/record.h"

namespace kv::app {

// What the subagent knows of the site, and answers from. Owned by the subagent's thread.
struct AgentUnit {
  std::string name;
  int slave = 0;
  bool answering = false;        // it completed its last cycle and is not offline
  bool has_values = false;       // `record` is current: a cycle completed since it was last offline
  KV7120PD9HX2_Data_t record{};  // its last completed cycle's
  std::chrono::system_clock::time_point time;  // when that cycle completed
  unsigned long ticks = 0;  // the subagent's uptime then, in hundredths of a second
  std::map<std::uint32_t, std::int64_t> raised;  // by value column: UTC seconds when raised
};

struct AgentSite {
  std::string site;
  std::vector<AgentUnit> units;
  long update_rate_ms = 0;  // how often a unit's values are renewed: the round interval

  // The rows of each table, in order, as entPhysicalIndex or kvhost's indexes: those of the
  // units made by units_changed(), once the units are known, and those that come and go kept by
  // rows_changed(), after a change of the units' values or alarms.
  std::vector<Oid> physical_rows;
  std::vector<Oid> sensor_rows;
  std::vector<Oid> unit_rows;
  std::vector<Oid> value_rows;
  std::vector<Oid> alarm_rows;
  void units_changed();
  void rows_changed();
};

// A value as SNMP carries it.
struct SnmpValue {
  enum class Type { integer, octets, object_id, timeticks };
  Type type = Type::integer;
  long number = 0;
  std::string octets;
  Oid object;
};

// DateAndTime (SNMPv2-TC) of a time in the local time zone, with its offset: 11 octets.
std::string date_and_time(std::chrono::system_clock::time_point time);

// The objects under the roots the subagent registers, answered from a AgentSite.
class MibView {
 public:
  explicit MibView(Oid arc);

  // The subtrees to register, in order.
  const std::vector<Oid>& roots() const { return registered; }
  const Oid& arc() const { return kvhost; }

  // The value of an instance; nothing where there is none.
  std::optional<SnmpValue> get(const AgentSite& state, const Oid& oid) const;
  // The first instance after `from` (at `from` too when `inclusive`) under `root`.
  struct Next {
    Oid oid;
    SnmpValue value;
  };
  std::optional<Next> next(const AgentSite& state, const Oid& root, const Oid& from,
                           bool inclusive) const;

  // The unit and point of a value column's instance; nothing for any other OID.
  struct Cell {
    std::size_t unit;
    const view::Point* point;
  };
  std::optional<Cell> value_cell(const AgentSite& state, const Oid& oid) const;

  // A column of a table: its number after the entry, and how its value is made for a row
  // (`arg`: what the function needs beside the row, such as the point of a value column).
  using ValueFn = std::optional<SnmpValue> (*)(const AgentSite&, const Oid& index, std::size_t arg);
  struct Column {
    std::uint32_t number;
    ValueFn value;
    std::size_t arg = 0;
  };
  // A table (or a scalar: a table of the one row .0 under its parent, without `rows`) and its
  // columns in order.
  struct Table {
    Oid entry;
    const std::vector<Oid> AgentSite::*rows;
    std::vector<Column> columns;
  };

 private:
  Oid kvhost;
  std::vector<Oid> registered;
  std::vector<Table> tables;
};

}  // namespace kv::app
