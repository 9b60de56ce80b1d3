#pragma once

#include <cstddef>
#include <string>

#include "app/base/unit_command.h"

namespace kv::app {

// Home Assistant's MQTT discovery for the units that the MQTT output publishes: one retained
// config per entity at DISCOVERY/COMPONENT/SITE/UNIT_OBJECT/config (the site is the node, so
// that a broker's ACL can hold a site to its own configs), each naming the unit's topics,
// so that Home Assistant builds every entity from the messages kvhost already publishes:
//   sensor         every numeric point, by `value_template` on PREFIX/NAME/state; device class,
//                  unit and `state_class: measurement` where the unit of measure maps
//   sensor (enum)  every text point, its states the English words of its texts: the template
//                  maps the unit's own texts of the state message to them
//   binary_sensor  every alarm (device class problem) from PREFIX/NAME/alarms, and one for
//                  "any alarm", whose attributes are the alarms message
//   sensor         the time of the last completed cycle (device class timestamp)
//   switch         the unit's on/off, and
//   number         the temperature and humidity set points (step 0.1), both through
//                  PREFIX/NAME/set: only with commands, else their configs are withdrawn
// Every entity is available while both kvhost (PREFIX/SITE/availability) and the unit
// (PREFIX/SITE/NAME/availability) are online. The device of a unit is named "SITE NAME" and its
// ids are of the prefix, the site and the unit, so that units of the same name at two sites
// are two devices. The main entities (the model's discovery points,
// view/device_model.h, and the four above) are enabled by default, the rest disabled; settings
// are diagnostic entities.
struct DiscoveryTopics {
  std::string prefix;            // kvhost's MQTT prefix: PREFIX
  std::string site;              // the site's name: the level after PREFIX, and the node
  std::string discovery_prefix;  // "homeassistant"
  bool commands = false;         // the switch and the set points take commands
  SetPointLimits limits{};       // the set points' min and max: what a command may set
};

// One config: its topic and its payload; an empty payload withdraws the entity.
struct DiscoveryMessage {
  std::string topic;
  std::string payload;
};

// How many configs each unit has: one per entity, whatever `commands` says.
std::size_t discovery_count();

// The `index`th config of the unit named `unit` whose topics are PREFIX/SITE/`level`/...
DiscoveryMessage discovery_message(const DiscoveryTopics& topics, const std::string& unit,
                                   const std::string& level, std::size_t index);

// A name as the ids of discovery take it ([A-Za-z0-9_-]): other bytes as "_" and two hex
// digits, so that two names never give one id.
std::string discovery_id(const std::string& name);

// The node of a unit's configs in the topics of an earlier kvhost, which had no site:
// DISCOVERY/COMPONENT/PREFIX_NAME/OBJECT/config.
std::string earlier_discovery_node(const std::string& prefix, const std::string& unit);

}  // namespace kv::app
