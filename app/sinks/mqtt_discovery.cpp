/*
 * Turns an index into one discovery config for a unit: a topic and a JSON payload. The indices run
 * through the view's points, then the points that are alarms, then the few entities that stand
 * beside them, and `discovery_message` picks the builder by subtracting the size of each group in
 * turn. Each builder starts from `UnitEntity::start`, which writes the members common to a unit's
 * configs, adds its own members to the `Config`, and lets `UnitEntity::message` form the topic.
 * Nothing is kept between calls except the list of alarms, so a caller can begin again at index 0
 * at any time.
 */
#include "app/sinks/mqtt_discovery.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "app/base/unit_command.h"
#include "app/sinks/json_text.h"
#include "view/device_model.h"
#include "view/points.h"

#ifndef KV_VERSION
// Used as the device's `sw_version` when the build defines no version.
#define KV_VERSION "unknown"
#endif

namespace kv::app {
namespace {

constexpr const char* kModel = DeviceModel::name;
// Who describes the unit to Home Assistant: kvhost knows the unit's model, not its maker.
constexpr const char* kManufacturer = "kvhost";

// How Home Assistant takes a unit of measure: its device class (none where Home Assistant has
// none that fits: superheat is a difference of temperatures, which the temperature class would
// convert as a temperature) and whether the value is a measurement.
struct UnitClass {
  const char* unit;
  const char* device_class;  // nullptr: none
};
// clang-format off
constexpr UnitClass kUnitClasses[] = {
  {"°C",  "temperature"},
  {"%",   nullptr},  // humidity where the point is one (humidity_class)
  {"bar", "pressure"},
  {"K",   nullptr},
  {"A",   "current"},
  {"V",   "voltage"},
  {"Hz",  "frequency"},
  {"kg",  nullptr},
};
// clang-format on

// The entities beside the points and alarms, in the order of their configs.
enum class Extra { any_alarm, last_cycle, on_off, temperature, humidity };
// Must equal the number of enumerators in `Extra`: `discovery_message` casts every index below it
// to one. An enumerator added without a case in `extra_config` would fall through to the set point
// code there.
constexpr std::size_t kExtraCount = 5;

// A set point as a number entity: its action in a "set" message (whose set point gives the
// point and the limits) and its device class.
struct SetPointEntity {
  Extra extra;
  UnitAction action;
  const char* device_class;
};
// `extra_config` picks a row by position, 0 for temperature and 1 for humidity, so the order of
// the rows matters.
constexpr SetPointEntity kSetPoints[] = {
    {Extra::temperature, UnitAction::temperature, "temperature"},
    {Extra::humidity, UnitAction::humidity, "humidity"},
};

// Collected on the first call and kept for the life of the process. The pointers lead into
// `view::kPoints` and keep its order, which fixes the index of each alarm's config.
const std::vector<const view::Point*>& alarms() {
  static const std::vector<const view::Point*> points = [] {
    std::vector<const view::Point*> found;
    for (const view::Point& point : view::kPoints) {
      if (point.alarm) found.push_back(&point);
    }
    return found;
  }();
  return points;
}

bool is_main(const view::Point& point) {
  for (const char* key : DeviceModel::discovery_points) {
    if (std::strcmp(key, point.key) == 0) return true;
  }
  return false;
}

// Gives nullptr for a unit of measure that the table lacks; `point_config` then writes neither a
// unit, a device class nor a state class.
const UnitClass* unit_class(const view::Point& point) {
  for (const UnitClass& row : kUnitClasses) {
    if (std::strcmp(row.unit, point.unit) == 0) return &row;
  }
  return nullptr;
}

// Points that are a difference or an offset of a quantity rather than the quantity itself (a
// deviation, a hysteresis, a calibration): Home Assistant's class would show them as the
// quantity, and convert them as one (a deviation of 2 °C is no 35.6 °F).
constexpr const char* kDifferenceWords[] = {"deviation", "hysteresis", "difference", "calibration"};

bool is_difference(const view::Point& point) {
  for (const char* word : kDifferenceWords) {
    if (std::strstr(point.gloss, word) != nullptr) return true;
  }
  return false;
}

// The test for a difference comes first, so that a deviation in °C gets no class although its row
// says temperature. A "%" point becomes humidity only when its gloss says so; any other percentage
// stays without a class.
const char* device_class_of(const view::Point& point, const UnitClass& row) {
  if (is_difference(point)) return nullptr;
  if (row.device_class != nullptr) return row.device_class;
  const bool humidity = std::strstr(point.gloss, "humidity") != nullptr;
  return std::strcmp(row.unit, "%") == 0 && humidity ? "humidity" : nullptr;
}

// "indoor temperature" as Home Assistant shows a name: "Indoor temperature".
std::string display_name(const char* gloss) {
  std::string name = gloss;
  // Only an ASCII letter is changed ('i' is 105, 'I' is 73), so an empty gloss or one that starts
  // with another byte stays as it is.
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

// A config's members, written as they come.
class Config {
 public:
  Config() { text = "{"; }
  Config& text_member(std::string_view name, std::string_view value) {
    key(name);
    append_json_string(text, value);
    return *this;
  }
  Config& number_member(std::string_view name, double value) {
    key(name);
    append_json_number(text, value);
    return *this;
  }
  // `json` goes in unescaped: it must already be one complete JSON value.
  Config& raw_member(std::string_view name, std::string_view json) {
    key(name);
    text += json;
    return *this;
  }
  // Returns a closed copy; the brace is not added to `text` itself.
  std::string done() { return text + "}"; }

 private:
  void key(std::string_view name) {
    // A size of 1 means that only the opening brace is there, so the first member gets no comma
    // before it.
    if (text.size() > 1) text += ',';
    append_json_string(text, name);
    text += ':';
  }
  std::string text;
};

std::string json_text(std::string_view value) {
  std::string text;
  append_json_string(text, value);
  return text;
}

// What every config of a unit has: name, ids, device and availability.
struct UnitEntity {
  // The first three members are references, so the entity must not outlive the arguments of the
  // `discovery_message` call that builds it.
  const DiscoveryTopics& topics;
  const std::string& unit;
  const std::string& level;
  std::string id;      // the unit's device id: of kvhost's prefix, the site and the unit's name
  std::string object;  // the start of its objects' ids in the topics: of the unit's name

  std::string topic(const char* leaf) const {
    return topics.prefix + "/" + topics.site + "/" + level + "/" + leaf;
  }

  // `object_key` must be the same key that the builder later gives to `message`, so that the
  // unique id and the topic speak of one entity.
  Config start(const std::string& name, const std::string& object_key, bool enabled) const {
    Config config;
    config.text_member("name", name).text_member("unique_id", id + "_" + object_key);
    // Repeated in every config of the unit: Home Assistant gathers entities with the same
    // identifiers under one device.
    std::string device =
        "{\"identifiers\":[" + json_text(id) + "],\"name\":" + json_text(topics.site + " " + unit) +
        ",\"model\":" + json_text(kModel) + ",\"manufacturer\":" + json_text(kManufacturer) +
        ",\"sw_version\":" + json_text(KV_VERSION) + "}";
    config.raw_member("device", device);
    const std::string availability =
        "[{\"topic\":" + json_text(topics.prefix + "/" + topics.site + "/availability") +
        "},{\"topic\":" + json_text(topic("availability")) + "}]";
    config.raw_member("availability", availability).text_member("availability_mode", "all");
    // Left out when enabled, since Home Assistant takes true as the default.
    if (!enabled) config.raw_member("enabled_by_default", "false");
    return config;
  }

  DiscoveryMessage message(const char* component, const std::string& object_key,
                           std::string payload) const {
    return {topics.discovery_prefix + "/" + component + "/" + topics.site + "/" + object + "_" +
                object_key + "/config",
            std::move(payload)};
  }
};

// {{ {'关':'off','开':'on','无效值':'invalid'}[value_json.KEY] }}: the unit's text as its word.
std::string enum_template(const view::Point& point) {
  const view::Row& row = *point.value_row;
  const view::Texts texts = view::texts_of(row.kind, row.texts);
  std::string mapping;
  const auto add = [&](const view::Text& text) {
    if (!mapping.empty()) mapping += ',';
    mapping += std::string("'") + text.text + "':'" + text.english + "'";
  };
  for (std::size_t i = 0; i < texts.count; ++i) add(texts.items[i]);
  // Some kinds of row can also show the invalid text, which is not among their own texts; without
  // this entry the template would find no word for it.
  if (view::shows_invalid(row.kind)) add(view::kInvalid);
  return "{{ {" + mapping + "}[value_json." + point.key + "] }}";
}

std::string value_template(const char* key) {
  return std::string("{{ value_json.") + key + " }}";
}

DiscoveryMessage point_config(const UnitEntity& entity, const view::Point& point) {
  const bool enabled = is_main(point);
  Config config = entity.start(display_name(point.gloss), point.key, enabled);
  config.text_member("state_topic", entity.topic("state"));
  if (point.setting) config.text_member("entity_category", "diagnostic");
  if (point.numeric) {
    config.text_member("value_template", value_template(point.key));
    if (const UnitClass* row = unit_class(point)) {
      config.text_member("unit_of_measurement", point.unit);
      if (const char* device_class = device_class_of(point, *row)) {
        config.text_member("device_class", device_class);
      }
      // Written also where there is no device class, as for K or kg: it is what makes Home
      // Assistant keep long-term statistics of the value.
      config.text_member("state_class", "measurement");
    }
  } else if (point.value_row != nullptr) {
    // Home Assistant accepts only listed options as states of an enum sensor, so these words must
    // cover what `enum_template` can give.
    std::string options = "[";
    for (const std::string_view state : view::english_states(point)) {
      if (options.size() > 1) options += ',';
      append_json_string(options, state);
    }
    options += ']';
    config.text_member("device_class", "enum").raw_member("options", options);
    config.text_member("value_template", enum_template(point));
  } else {  // the record's stamp, as the unit writes it
    config.text_member("value_template", value_template(point.key));
  }
  return entity.message("sensor", point.key, config.done());
}

DiscoveryMessage alarm_config(const UnitEntity& entity, const view::Point& alarm) {
  // An alarm is also one of the points and has a sensor under its plain key; the suffix keeps the
  // two unique ids apart.
  const std::string object = std::string(alarm.key) + "_raised";
  Config config = entity.start(display_name(alarm.gloss), object, false);
  config.text_member("state_topic", entity.topic("alarms"))
      .text_member("value_template",
                   std::string("{{ 'ON' if '") + alarm.key + "' in value_json else 'OFF' }}")
      .text_member("device_class", "problem");
  return entity.message("binary_sensor", object, config.done());
}

// The unit's text for the on/off point's word `english`.
const char* on_off_text(const char* english) {
  const view::Point& point = *view::find_point("unit_on_off");
  const view::Texts texts = view::texts_of(point.value_row->kind, point.value_row->texts);
  for (std::size_t i = 0; i < texts.count; ++i) {
    if (std::strcmp(texts.items[i].english, english) == 0) return texts.items[i].text;
  }
  return "";
}

DiscoveryMessage extra_config(const UnitEntity& entity, Extra extra) {
  switch (extra) {
    case Extra::any_alarm: {
      Config config = entity.start("Alarm", "alarm", true);
      // In the template the filter binds tighter than the comparison, so it is the length of the
      // alarms message that is compared with 0.
      config.text_member("state_topic", entity.topic("alarms"))
          .text_member("value_template", "{{ 'ON' if value_json | length > 0 else 'OFF' }}")
          .text_member("json_attributes_topic", entity.topic("alarms"))
          .text_member("device_class", "problem");
      return entity.message("binary_sensor", "alarm", config.done());
    }
    case Extra::last_cycle: {
      Config config = entity.start("Last cycle", "last_cycle", true);
      config.text_member("state_topic", entity.topic("state"))
          .text_member("value_template", "{{ value_json.time }}")
          .text_member("device_class", "timestamp")
          .text_member("entity_category", "diagnostic");
      return entity.message("sensor", "last_cycle", config.done());
    }
    case Extra::on_off: {
      // A retained config is withdrawn by an empty payload on its own topic, so the component and
      // the object key here must match those of the full config below.
      if (!entity.topics.commands) return entity.message("switch", "on_off_switch", "");
      Config config = entity.start("Unit", "on_off_switch", true);
      config.text_member("command_topic", entity.topic("set"))
          .text_member("payload_on", "{\"action\":\"on\"}")
          .text_member("payload_off", "{\"action\":\"off\"}")
          .text_member("state_topic", entity.topic("state"))
          .text_member("value_template", value_template("unit_on_off"))
          .text_member("state_on", on_off_text("on"))
          .text_member("state_off", on_off_text("off"));
      return entity.message("switch", "on_off_switch", config.done());
    }
    case Extra::temperature:
    case Extra::humidity:
      // Both set points leave the switch and share the code below it.
      break;
  }
  const SetPointEntity& set_point = kSetPoints[extra == Extra::temperature ? 0 : 1];
  const char* const key = commanded_set_point(set_point.action)->point;
  // The limits are in tenths: a lowest of 180 is written as a `min` of 18, and the step of 0.1 is
  // one such tenth.
  const SetPointRange range = entity.topics.limits.of(set_point.action);
  const std::string object = std::string(key) + "_number";
  if (!entity.topics.commands) return entity.message("number", object, "");
  const view::Point& point = *view::find_point(key);
  Config config = entity.start(display_name(point.gloss), object, true);
  // `{{ value }}` stands without quotes so that the number arrives as a JSON number: choosing 22.5
  // sends `"value":22.5`.
  config.text_member("command_topic", entity.topic("set"))
      .text_member("command_template", std::string("{\"action\":\"") +
                                           action_name(set_point.action) +
                                           "\",\"value\":{{ value }}}")
      .text_member("state_topic", entity.topic("state"))
      .text_member("value_template", value_template(key))
      .number_member("min", static_cast<double>(range.lowest) / 10)
      .number_member("max", static_cast<double>(range.highest) / 10)
      .number_member("step", 0.1)
      .text_member("mode", "box")
      .text_member("unit_of_measurement", point.unit)
      .text_member("device_class", set_point.device_class);
  return entity.message("number", object, config.done());
}

}  // namespace

// The underscore is escaped too, as "_5f", because it marks an escape: "a " gives "a_20", while a
// name that is really "a_20" gives "a_5f20".
std::string discovery_id(const std::string& name) {
  static const char* const kHex = "0123456789abcdef";
  std::string id;
  for (const char c : name) {
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (kept) {
      id += c;
      continue;
    }
    // A plain `char` may be negative for bytes above 127, and the shift would then give an index
    // outside `kHex`.
    const auto byte = static_cast<unsigned char>(c);
    id += '_';
    id += kHex[byte >> 4];
    id += kHex[byte & 0xF];
  }
  return id;
}

std::string earlier_discovery_node(const std::string& prefix, const std::string& unit) {
  return discovery_id(prefix) + "_" + discovery_id(unit);
}

// Configs that are withdrawn count as well, since their empty payloads have to be sent too.
std::size_t discovery_count() {
  return view::kPointCount + alarms().size() + kExtraCount;
}

DiscoveryMessage discovery_message(const DiscoveryTopics& topics, const std::string& unit,
                                   const std::string& level, std::size_t index) {
  const UnitEntity entity{
      topics, unit, level,
      discovery_id(topics.prefix) + "_" + discovery_id(topics.site) + "_" + discovery_id(unit),
      discovery_id(unit)};
  if (index < view::kPointCount) return point_config(entity, view::kPoints[index]);
  // With 100 points and 20 alarms, index 105 is alarm 5, and index 122 leaves 2, which is
  // `Extra::on_off`.
  index -= view::kPointCount;
  if (index < alarms().size()) return alarm_config(entity, *alarms()[index]);
  index -= alarms().size();
  // An index past the end gives the config of `Extra::any_alarm` instead of casting a value that
  // the enum does not have.
  return extra_config(entity, static_cast<Extra>(index < kExtraCount ? index : 0));
}

}  // namespace kv::app
