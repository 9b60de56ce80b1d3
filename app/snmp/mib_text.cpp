/*
 * Generates the whole text of KVHOST-MIB, an SMIv2 module, from the point list and the table of
 * kvhost's own objects. mib_text first checks the sensor count and the names and gathers the
 * precisions in use, then has the write_ functions append header, conventions, tables,
 * notifications and conformance to one stream. The small functions above them turn enums, units
 * and suffixes into SMI words, and descriptions pass through quoted, which wraps them. Whatever
 * cannot be written as a valid module is thrown as std::logic_error, so the caller gets either a
 * complete text or none.
 */
#include "app/snmp/mib_text.h"

#include <set>
#include <sstream>
#include <stdexcept>

#include "app/snmp/set_command.h"

namespace kv::app {
namespace {

// The revision of the module: moved on whenever what it says changes.
constexpr const char* kRevision = "202612180000Z";
// SMIv2's longest descriptor.
constexpr std::size_t kLongestDescriptor = 64;

// The containers of kvhost's own objects, by the start of their suffix.
struct Container {
  const char* prefix;  // of a suffix, with its final dot
  const char* name;
};
constexpr Container kContainers[] = {
    {"1.2.1.", "kvhostUnitEntry"},
    {"1.4.1.", "kvhostAlarmEntry"},
    {"1.5.", "kvhostNotificationObjects"},
    {"1.", "kvhostObjects"},
};

// One NOTIFICATION-TYPE of the module. The numeric value of kind becomes its number under
// kvhostNotifications, so changing the enum's values changes the OIDs that managers listen for.
struct NotificationRow {
  Notification kind;
  const char* name;
  // Adds the alarm's key and gloss to the objects of the notification; without it they are the
  // site, the unit and the time.
  bool about_alarm;
  const char* description;
};
constexpr NotificationRow kNotifications[] = {
    {Notification::alarm_raised, "kvhostAlarmRaised", true,
     "An alarm of a unit was raised: the first record to show it raised. While it stays "
     "raised it is a row of kvhostAlarmTable."},
    {Notification::alarm_cleared, "kvhostAlarmCleared", true,
     "An alarm of a unit was cleared: the first record to show it no longer raised."},
    {Notification::unit_offline, "kvhostUnitOffline", false,
     "A unit stopped answering: its polling cycles failed three rounds in a row. Its sensors "
     "are unavailable until it answers again."},
    {Notification::unit_online, "kvhostUnitOnline", false,
     "A unit that was offline answers again."},
};

// SMI has no escape for a double quote inside a text, so one would end the text early and spoil
// the rest of the module. main catches the exception, prints its message and returns 1.
std::string checked(std::string text) {
  if (text.find('"') != std::string::npos) {
    throw std::logic_error("a text of the MIB holds a double quote: " + text);
  }
  return text;
}

// A DESCRIPTION's text, wrapped at 72 columns under an indent of 8.
std::string quoted(const std::string& text) {
  // Eight spaces and the opening quote fill nine columns. That is why column starts at 9 and why
  // continued lines get nine spaces, which puts them under the first letter.
  std::string out = "        \"";
  std::size_t column = 9;
  // Reading word by word makes any run of spaces or line breaks in the source text a single space
  // or a wrap.
  std::istringstream words(checked(text));
  std::string word;
  bool first = true;
  while (words >> word) {
    // The 1 stands for the space before the word. With column at 65, a word of 6 letters ends at
    // 72 and stays, while one of 7 goes to the next line. A word too long for a line is kept
    // whole.
    if (!first && column + 1 + word.size() > 72) {
      out += "\n         ";
      column = 9;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first = false;
  }
  return out + "\"";
}

std::string syntax_name(Syntax syntax) {
  switch (syntax) {
    case Syntax::admin_string:
      return "SnmpAdminString";
    case Syntax::integer:
      return "Integer32";
    case Syntax::truth_value:
      return "TruthValue";
    case Syntax::date_and_time:
      return "DateAndTime";
  }
  // Reached only with a value outside the enum. As the switch has no default, a compiler can warn
  // when a new Syntax lacks its case.
  return "";
}

std::string access_name(Access access) {
  switch (access) {
    case Access::not_accessible:
      return "not-accessible";
    case Access::accessible_for_notify:
      return "accessible-for-notify";
    case Access::read_only:
      return "read-only";
  }
  return "";
}

// The textual convention of a numeric point's precision.
std::string decimals_type(int digits) {
  // write_conventions defines the types under these names and point_syntax refers to them, so both
  // must take the name from here. Three decimals give KvhostDecimals3.
  if (digits == 0) return "Integer32";
  if (digits == 1) return "KvhostTenths";
  if (digits == 2) return "KvhostHundredths";
  return "KvhostDecimals" + std::to_string(digits);
}

// Needs at least one digit; both callers deal with 0 before they call. Three digits give "units of
// 10^-3".
std::string decimals_words(int digits) {
  if (digits == 1) return "tenths";
  if (digits == 2) return "hundredths";
  return "units of 10^-" + std::to_string(digits);
}

std::string point_syntax(const view::Point& point) {
  return point.numeric ? decimals_type(precision(point)) : "SnmpAdminString";
}

const KvhostObjectRow& row(KvhostObject object) {
  return kvhost_object(object);
}

// The object's place: its container and number.
std::string place_of(const KvhostObjectRow& object) {
  const std::string suffix = object.suffix;
  for (const Container& container : kContainers) {
    const std::string prefix = container.prefix;
    // The rest of the suffix must be a single number, so a short prefix cannot claim a deeper
    // object: "1.5.1" also starts with "1.", but "5.1" would remain. It therefore becomes {
    // kvhostNotificationObjects 1 }, and "1.1" becomes { kvhostObjects 1 }.
    if (suffix.rfind(prefix, 0) == 0 && suffix.find('.', prefix.size()) == std::string::npos) {
      return std::string("{ ") + container.name + " " + suffix.substr(prefix.size()) + " }";
    }
  }
  throw std::logic_error(std::string("no container for ") + object.name);
}

// Puts the meaning and key first, then the unit or the possible states, then one sentence for each
// role that applies. The roles are tested one by one, so their sentences add up when a point has
// several.
std::string point_description(const view::Point& point) {
  std::string text = std::string(point.gloss) + " (point " + point.key + ").";
  if (point.numeric) {
    const int digits = precision(point);
    const std::string words = unit_words(point);
    // A whole number names its unit directly, as in "In bar.", while a scaled one names its step
    // first, as in "In tenths of bar.". Empty words mean that measure_unit found no row for the
    // point.
    if (digits == 0) {
      text += words.empty() ? " A number as the unit gives it, no unit of measure documented."
                            : " In " + words + ".";
    } else {
      text += " In " + decimals_words(digits) +
              (words.empty() ? " (no unit of measure documented)" : " of " + words) + ".";
    }
  } else {
    const std::vector<std::string_view> states = view::english_states(point);
    // A text point without states is described as the record's local time, so a new text point of
    // another kind would get this sentence too.
    if (states.empty()) {
      text += " The local time of the record, as the unit's view shows it.";
    } else {
      text += " One of:";
      for (std::size_t i = 0; i < states.size(); ++i) {
        text += " " + std::string(states[i]) + (i + 1 < states.size() ? "," : ".");
      }
    }
  }
  if (point.setting) text += " A setting of the unit.";
  if (point.numeric && !point.setting) {
    text += " A measurement: also a sensor of ENTITY-SENSOR-MIB's entPhySensorTable.";
  }
  if (point.alarm) {
    text +=
        " An alarm: while raised, a row of kvhostAlarmTable; kvhostAlarmRaised and "
        "kvhostAlarmCleared tell of its changes.";
  }
  // The same test decides MAX-ACCESS and the MIN-ACCESS clause in mib_text, which keeps the prose
  // and the formal clauses in agreement.
  if (writable_point(point)) {
    // Both openings end in a colon because the text appended after them completes the sentence.
    text += point.numeric ? " Writable where kvhost's snmp-writable setting allows it, within "
                            "the limits of every origin of commands:"
                          : " Writable where kvhost's snmp-writable setting allows it, as on "
                            "or off:";
    text +=
        " the SET goes to the unit as a command and succeeds once the unit has echoed it "
        "(commitFailed when it refuses or does not answer).";
  }
  return text;
}

void write_header(std::ostream& out, const Oid& arc) {
  const Oid enterprises{1, 3, 6, 1, 4, 1};
  std::string parent;
  // The length is compared first, so std::equal does not read past the end of a short arc. It must
  // be strictly longer because at least one number has to follow "enterprises":
  // 1.3.6.1.4.1.32473.7120 gives "enterprises 32473 7120".
  if (arc.size() > enterprises.size() &&
      std::equal(enterprises.begin(), enterprises.end(), arc.begin())) {
    parent = "enterprises";
    for (std::size_t i = enterprises.size(); i < arc.size(); ++i) {
      parent += " " + std::to_string(arc[i]);
    }
  } else {
    parent = "iso";
    for (std::size_t i = 1; i < arc.size(); ++i) parent += " " + std::to_string(arc[i]);
  }
  // A module must import each outside name it uses, so a new base type or macro in the generated
  // text needs an entry in this list as well. Integer32 is also the base of the conventions for
  // decimals.
  out << "KVHOST-MIB DEFINITIONS ::= BEGIN\n\n"
         "IMPORTS\n"
         "    MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, enterprises\n"
         "        FROM SNMPv2-SMI\n"
         "    TEXTUAL-CONVENTION, TruthValue, DateAndTime\n"
         "        FROM SNMPv2-TC\n"
         "    MODULE-COMPLIANCE, OBJECT-GROUP, NOTIFICATION-GROUP\n"
         "        FROM SNMPv2-CONF\n"
         "    SnmpAdminString\n"
         "        FROM SNMP-FRAMEWORK-MIB;\n\n"
         "kvhostMIB MODULE-IDENTITY\n"
         "    LAST-UPDATED \""
      << kRevision
      << "\"\n"
         "    ORGANIZATION \"kv7120pd9hx2 developers\"\n"
         "    CONTACT-INFO \"kv7120pd9hx2@example.invalid\"\n"
         "    DESCRIPTION\n"
      << quoted(
             "The precision air-conditioning units (kv7120pd9hx2) of a site as kvhost polls "
             "them: every value of each unit, its raised alarms, and notifications of its "
             "alarms and of its answering. The units and their measurements are also rows "
             "of ENTITY-MIB's entPhysicalTable and ENTITY-SENSOR-MIB's entPhySensorTable. "
             "The arc is provisional until one is registered: 32473 is the enterprise "
             "number for documentation (RFC 5612); kvhost's snmp-enterprise-oid setting "
             "places the module elsewhere, and this module's last line must then name the "
             "same arc.")
      << "\n    REVISION \"" << kRevision << "\"\n    DESCRIPTION\n"
      << quoted("The first version.") << "\n    ::= { " << parent << " }\n\n";
}

void write_conventions(std::ostream& out, const std::set<int>& precisions) {
  for (int digits : precisions) {
    // Whole numbers use plain Integer32 and need no convention. With precisions 0, 1 and 2 in use,
    // two conventions are written, in rising order because the set is sorted.
    if (digits == 0) continue;
    out << decimals_type(digits) << " ::= TEXTUAL-CONVENTION\n    DISPLAY-HINT \"d-" << digits
        << "\"\n    STATUS       current\n    DESCRIPTION\n"
        << quoted("A number in " + decimals_words(digits) + " of its unit" +
                  (digits == 1 ? ": 235 is 23.5." : "."))
        << "\n    SYNTAX       Integer32\n\n";
  }
}

void write_object(std::ostream& out, const KvhostObjectRow& object) {
  // The range follows the type after a space, as in "Integer32 (1..247)"; a null range leaves the
  // bare type.
  out << object.name << " OBJECT-TYPE\n    SYNTAX      " << syntax_name(object.syntax)
      << (object.range != nullptr ? std::string(" ") + object.range : "") << "\n    MAX-ACCESS  "
      << access_name(object.access) << "\n    STATUS      current\n    DESCRIPTION\n"
      << quoted(object.description) << "\n    ::= " << place_of(object) << "\n\n";
}

// Writes the three definitions that SMIv2 asks of a table: the table, its row object and the
// SEQUENCE type that lists the columns. The columns themselves are left to the caller, which must
// define one object for each item of sequence.
void write_table(std::ostream& out, const std::string& name, const std::string& entry_type,
                 const std::string& description, const std::string& index, const std::string& place,
                 const std::vector<std::string>& sequence) {
  // Swaps the six letters "Kvhost" for "kvhost", as a type starts with a capital and an object
  // with a small letter: KvhostUnitEntry gives kvhostUnitEntry. The result must match the entry
  // names in kContainers and the kvhostValueEntry that mib_text writes.
  const std::string entry = "kvhost" + entry_type.substr(6);
  out << name << " OBJECT-TYPE\n    SYNTAX      SEQUENCE OF " << entry_type
      << "\n    MAX-ACCESS  not-accessible\n    STATUS      current\n    DESCRIPTION\n"
      << quoted(description) << "\n    ::= " << place << "\n\n"
      << entry << " OBJECT-TYPE\n    SYNTAX      " << entry_type
      << "\n    MAX-ACCESS  not-accessible\n    STATUS      current\n    DESCRIPTION\n"
      << quoted("A row of " + name + ".") << "\n    INDEX       { " << index << " }\n    ::= { "
      << name << " 1 }\n\n"
      << entry_type << " ::= SEQUENCE {\n";
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    // The last item goes without a comma, which the SEQUENCE syntax does not allow before the
    // closing brace.
    out << "    " << sequence[i] << (i + 1 < sequence.size() ? ",\n" : "\n");
  }
  out << "}\n\n";
}

std::string sequence_item(const std::string& name, const std::string& type) {
  std::string item = name;
  // Pads the name to 44 columns so that the types line up. A name of 44 or more still gets one
  // space, or it would run into its type.
  item += std::string(name.size() < 44 ? 44 - name.size() : 1, ' ');
  return item + type;
}

std::vector<std::string> sequence_of(std::initializer_list<KvhostObject> objects) {
  std::vector<std::string> items;
  for (KvhostObject object : objects) {
    // Takes the type without its range, since SMIv2 leaves such limits out of a SEQUENCE; the
    // range stands in the column's own definition.
    items.push_back(sequence_item(row(object).name, syntax_name(row(object).syntax)));
  }
  return items;
}

// The kind is both written out and used to choose between NOTIFICATIONS and OBJECTS. The number is
// the group's place under kvhostGroups and must differ from group to group.
void write_group(std::ostream& out, const std::string& name, const std::string& kind,
                 const std::vector<std::string>& members, const std::string& description,
                 int number) {
  out << name << " " << kind << "\n    "
      << (kind == "NOTIFICATION-GROUP" ? "NOTIFICATIONS" : "OBJECTS") << " {\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out << "        " << members[i] << (i + 1 < members.size() ? ",\n" : "\n");
  }
  out << "    }\n    STATUS      current\n    DESCRIPTION\n"
      << quoted(description) << "\n    ::= { kvhostGroups " << number << " }\n\n";
}

}  // namespace

std::string mib_text(const Oid& arc) {
  // Unit 0 has its chassis at 1000 and its sensors from 1001, so the 999th sensor takes 1999. One
  // more would land on 2000, the chassis of unit 1.
  if (sensor_points().size() >= kPhysicalRowsPerUnit) {
    throw std::logic_error("a unit's sensors no longer fit between its chassis rows");
  }
  std::ostringstream out;
  std::set<std::string> names;
  // The names of kvhost's own objects go in before the points, so that a point with the key
  // unit_name would be refused for clashing with kvhostUnitName.
  for (std::size_t i = 0; i < kKvhostObjectCount; ++i) {
    names.insert(kvhost_object(static_cast<KvhostObject>(i)).name);
  }
  std::set<int> precisions;
  std::vector<std::string> point_names;
  for (const view::Point& point : view::kPoints) {
    const std::string name = mib_name(point);
    // insert both records the name and reports whether it was new, so this one test covers clashes
    // with kvhost's own objects and between two points.
    if (name.size() > kLongestDescriptor || !names.insert(name).second) {
      throw std::logic_error("the point " + std::string(point.key) +
                             " makes no descriptor of its own: " + name);
    }
    // Filled in the order of view::kPoints, which is why the name of a point is found later at
    // value_column(point) - 1.
    point_names.push_back(name);
    if (point.numeric) precisions.insert(precision(point));
  }

  write_header(out, arc);
  write_conventions(out, precisions);
  // These nodes have to agree with the fixed numbers used elsewhere: the suffixes in kObjects
  // start with the 1 of kvhostObjects, and those of the notified objects with 1.5.
  out << "kvhostNotifications       OBJECT IDENTIFIER ::= { kvhostMIB 0 }\n"
         "kvhostObjects             OBJECT IDENTIFIER ::= { kvhostMIB 1 }\n"
         "kvhostConformance         OBJECT IDENTIFIER ::= { kvhostMIB 2 }\n"
         "kvhostNotificationObjects OBJECT IDENTIFIER ::= { kvhostObjects 5 }\n\n";

  write_object(out, row(KvhostObject::site));
  write_table(out, "kvhostUnitTable", "KvhostUnitEntry",
              "The units of the site, one row each, in the order the settings give them.",
              row(KvhostObject::unit_index).name, "{ kvhostObjects 2 }",
              sequence_of({KvhostObject::unit_index, KvhostObject::unit_name,
                           KvhostObject::unit_slave, KvhostObject::unit_answering,
                           KvhostObject::unit_last_cycle, KvhostObject::unit_physical_index}));
  // The same six objects as in the SEQUENCE above. A column added to one list must be added to the
  // other, or the table would name a column without a definition or the reverse.
  for (KvhostObject object : {KvhostObject::unit_index, KvhostObject::unit_name,
                              KvhostObject::unit_slave, KvhostObject::unit_answering,
                              KvhostObject::unit_last_cycle, KvhostObject::unit_physical_index}) {
    write_object(out, row(object));
  }

  std::vector<std::string> value_sequence;
  for (const view::Point& point : view::kPoints) {
    value_sequence.push_back(
        sequence_item(point_names[value_column(point) - 1], point_syntax(point)));
  }
  // The index is the unit index of kvhostUnitTable, so a unit has the same row number in both
  // tables and this one needs no index column of its own.
  write_table(out, "kvhostValueTable", "KvhostValueEntry",
              "Every value of each unit that has completed a polling cycle since it was last "
              "offline: a column per point of kvhost's point list, in its order; numbers as "
              "the unit keeps them, texts as the English words of the unit's own.",
              row(KvhostObject::unit_index).name, "{ kvhostObjects 3 }", value_sequence);
  for (const view::Point& point : view::kPoints) {
    // Text points get no UNITS clause, and neither do numbers whose unit has no words. The words
    // are checked for quotes here because they do not pass through quoted.
    const std::string words = point.numeric ? unit_words(point) : "";
    out << point_names[value_column(point) - 1] << " OBJECT-TYPE\n    SYNTAX      "
        << point_syntax(point) << "\n"
        << (words.empty() ? "" : "    UNITS       \"" + checked(words) + "\"\n")
        << "    MAX-ACCESS  " << (writable_point(point) ? "read-write" : "read-only")
        << "\n    STATUS      current\n    DESCRIPTION\n"
        << quoted(point_description(point)) << "\n    ::= { kvhostValueEntry "
        << value_column(point) << " }\n\n";
  }

  // Rows are indexed by unit first and then by the alarm's column in kvhostValueTable. An alarm at
  // column 17 of unit 1 thus has instances ending in .1.17. The unit index belongs to
  // kvhostUnitTable and is therefore absent from the sequence.
  write_table(
      out, "kvhostAlarmTable", "KvhostAlarmEntry",
      "The alarms raised now, a row each, by unit and alarm.",
      std::string(row(KvhostObject::unit_index).name) + ", " + row(KvhostObject::alarm_point).name,
      "{ kvhostObjects 4 }",
      sequence_of({KvhostObject::alarm_point, KvhostObject::alarm_unit, KvhostObject::alarm_key,
                   KvhostObject::alarm_gloss, KvhostObject::alarm_since}));
  // Works on a copy because the upper limit is the number of points, which the constant row leaves
  // open with a null range.
  KvhostObjectRow point_index = row(KvhostObject::alarm_point);
  const std::string range = "(1.." + std::to_string(view::kPointCount) + ")";
  // Only the pointer is stored, so the string range has to stay alive until write_object has used
  // it.
  point_index.range = range.c_str();
  write_object(out, point_index);
  // alarm_point is left out because it has just been written with its range. place_of puts the
  // first four under kvhostAlarmEntry and the others under kvhostNotificationObjects.
  for (KvhostObject object :
       {KvhostObject::alarm_unit, KvhostObject::alarm_key, KvhostObject::alarm_gloss,
        KvhostObject::alarm_since, KvhostObject::notified_unit, KvhostObject::notified_alarm_key,
        KvhostObject::notified_gloss, KvhostObject::notified_time}) {
    write_object(out, row(object));
  }

  std::vector<std::string> notifications;
  for (const NotificationRow& notification : kNotifications) {
    notifications.push_back(notification.name);
    // SMIv2 has the varbinds of a notification follow the order of OBJECTS, so the order here is
    // site, unit, the alarm's key and gloss if there is an alarm, then time. Code that sends
    // notifications has to keep to it.
    out << notification.name << " NOTIFICATION-TYPE\n    OBJECTS     { "
        << row(KvhostObject::site).name << ", " << row(KvhostObject::notified_unit).name << ", ";
    if (notification.about_alarm) {
      out << row(KvhostObject::notified_alarm_key).name << ",\n                  "
          << row(KvhostObject::notified_gloss).name << ", ";
    }
    out << row(KvhostObject::notified_time).name << " }\n    STATUS      current\n    DESCRIPTION\n"
        << quoted(notification.description) << "\n    ::= { kvhostNotifications "
        << static_cast<int>(notification.kind) << " }\n\n";
  }

  out << "kvhostCompliances OBJECT IDENTIFIER ::= { kvhostConformance 1 }\n"
         "kvhostGroups      OBJECT IDENTIFIER ::= { kvhostConformance 2 }\n\n"
         "kvhostCompliance MODULE-COMPLIANCE\n    STATUS      current\n    DESCRIPTION\n"
      << quoted("What kvhost implements.")
      << "\n    MODULE      -- this module\n        MANDATORY-GROUPS { kvhostUnitGroup, "
         "kvhostValueGroup, kvhostAlarmGroup,\n                           "
         "kvhostNotificationObjectGroup, kvhostNotificationGroup }\n";
  // Writable columns are declared read-write, and this clause lets an agent that offers them
  // read-only still comply. The clauses belong inside MODULE-COMPLIANCE, so its closing number is
  // written only after the loop.
  for (const view::Point& point : view::kPoints) {
    if (!writable_point(point)) continue;
    out << "    OBJECT      " << point_names[value_column(point) - 1]
        << "\n    MIN-ACCESS  read-only\n    DESCRIPTION\n"
        << quoted("Writable only where kvhost's snmp-writable setting allows it.") << "\n";
  }
  out << "    ::= { kvhostCompliances 1 }\n\n";
  // kvhostUnitIndex is not listed because SMIv2 keeps not-accessible objects out of groups;
  // kvhostAlarmPoint is absent from the alarm group for the same reason. A new readable object
  // must join a group, as SMIv2 requires.
  write_group(
      out, "kvhostUnitGroup", "OBJECT-GROUP",
      {row(KvhostObject::site).name, row(KvhostObject::unit_name).name,
       row(KvhostObject::unit_slave).name, row(KvhostObject::unit_answering).name,
       row(KvhostObject::unit_last_cycle).name, row(KvhostObject::unit_physical_index).name},
      "The site and its units.", 1);
  write_group(out, "kvhostValueGroup", "OBJECT-GROUP", point_names, "Every value of a unit.", 2);
  write_group(out, "kvhostAlarmGroup", "OBJECT-GROUP",
              {row(KvhostObject::alarm_unit).name, row(KvhostObject::alarm_key).name,
               row(KvhostObject::alarm_gloss).name, row(KvhostObject::alarm_since).name},
              "The raised alarms.", 3);
  write_group(out, "kvhostNotificationObjectGroup", "OBJECT-GROUP",
              {row(KvhostObject::notified_unit).name, row(KvhostObject::notified_alarm_key).name,
               row(KvhostObject::notified_gloss).name, row(KvhostObject::notified_time).name},
              "What the notifications carry.", 4);
  // The names of the five groups are repeated by hand in MANDATORY-GROUPS above, so a group that
  // is added or renamed must be changed there too.
  write_group(out, "kvhostNotificationGroup", "NOTIFICATION-GROUP", notifications,
              "The notifications of alarms and of the units' answering.", 5);
  out << "END\n";
  return out.str();
}

}  // namespace kv::app
