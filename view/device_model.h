#pragma once

#include <cstddef>

#include "record/poll_chain.h"
#include "record/record.h"
#include "view/points.h"

namespace kv {

// The model of unit that this tree serves, in one place: what the plug-in builds its device
// from and what kvhost decodes and commands with. The command codes, the signal ids and the
// points shown first are written here; the record, the polling chain and the points have
// their own headers (record/, view/), and the descriptor at the end names them all.

// Codes of DeviceIoControl.
enum CommandCode : int {
  kUnitOn = 100,
  kUnitOff = 102,
  kTemperatureSetting = 106,
  kHumiditySetting = 110,
  kWriteRegister = 206,
  kWriteRegisters = 210,
  kSignalSetValue = 310,
  kSignalSwitch = 320,
  kViewText = 801,
  kViewObject = 803,
};

// Any code outside the table reads the outcome of the last command; kvhost asks with this one.
inline constexpr int kResultQuery = 0;
// The outcomes it reads.
inline constexpr int kResultPending = -1;
inline constexpr int kResultConfirmed = 1;
inline constexpr int kResultNotConfirmed = 3;

// The unit's on/off coil and its two set-point registers (in tenths).
constexpr int kOnOffCoil = 176;
constexpr int kTemperatureRegister = 40;
constexpr int kHumidityRegister = 39;

// Signal ids: code 320 switches the unit, code 310 writes a setting; each acts like the fixed
// command it names.
struct SignalId {
  const char* id;
  int code;
  int acts_as;
};

// clang-format off
inline constexpr SignalId kSignalIds[] = {
  {"601500201001", kSignalSwitch,   kUnitOn},
  {"140800280010", kSignalSwitch,   kUnitOn},
  {"601500200001", kSignalSwitch,   kUnitOff},
  {"140800300010", kSignalSwitch,   kUnitOff},
  {"6016A2101001", kSignalSetValue, kTemperatureSetting},
  {"150800310010", kSignalSetValue, kTemperatureSetting},
  {"150800340010", kSignalSetValue, kHumiditySetting},
};
// clang-format on

constexpr bool signal_ids_are_sound() {
  for (std::size_t i = 0; i < std::size(kSignalIds); ++i) {
    const SignalId& signal = kSignalIds[i];
    const bool switches = signal.acts_as == kUnitOn || signal.acts_as == kUnitOff;
    const bool sets = signal.acts_as == kTemperatureSetting || signal.acts_as == kHumiditySetting;
    if (!(signal.code == kSignalSwitch ? switches : signal.code == kSignalSetValue && sets)) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (view::same_text(kSignalIds[j].id, signal.id)) return false;
    }
  }
  return true;
}
static_assert(signal_ids_are_sound(),
              "code 320 ids switch, code 310 ids set a setting, each id once");

// The points of a unit's tile on the web pages, in the order shown: the point, the English
// beside the unit's own label, and the point of the set point shown against the value
// (nullptr: none).
struct TilePoint {
  const char* key;
  const char* english;
  const char* set_point;
};
// clang-format off
inline constexpr TilePoint kTilePoints[] = {
  {"unit_on_off",        "On/off",             nullptr},
  {"running_state",      "Running state",      nullptr},
  {"indoor_temperature", "Indoor temperature", "temperature_set_point"},
  {"indoor_humidity",    "Indoor humidity",    "humidity_set_point"},
};
// clang-format on

// The points whose Home Assistant entities are enabled at discovery, beside the alarm summary,
// the time of the last cycle, the switch and the set points; every other entity is disabled.
inline constexpr const char* kDiscoveryPoints[] = {
    "indoor_temperature", "indoor_humidity",    "outdoor_temperature", "suction_pressure_1",
    "suction_pressure_2", "system_pressure_1",  "system_pressure_2",   "superheat_1",
    "running_state",      "cooling_mode_shown", "manual_automatic",    "supply_air_fan",
    "compressor_1",       "compressor_2",       "humidifier",          "electric_heater_1",
};

// The descriptor, one row for the one model, as a hardware monitor driver keeps one per chip.
//   Record            the record the device polls, publishes, stores and reloads
//   name              the device type, and the plug-in's file name before ".so"
//   record_size       bytes of the record; stamp_offset: where its completion time begins
//   data_type         the data type under which the record is published
//   poll_chain        the reads of a cycle and where each answer goes (record/poll_chain.h)
//   points            every label of the view under an ASCII key (view/points.h)
//   signal_ids        above; the command codes are CommandCode
//   tile_points, discovery_points   above
// The points' keys named here are checked against the points at compile time (points.cpp).
struct KV7120PD9HX2Model {
  using Record = KV7120PD9HX2_Data_t;
  static constexpr const char* name = "kv7120pd9hx2";
  static constexpr std::size_t record_size = kRecordSize;
  static constexpr std::size_t stamp_offset = kStampOffset;
  static constexpr int data_type = kDataType;
  static constexpr const auto& poll_chain = kPollChain;
  static constexpr const auto& points = view::kPoints;
  static constexpr const auto& signal_ids = kSignalIds;
  static constexpr const auto& tile_points = kTilePoints;
  static constexpr const auto& discovery_points = kDiscoveryPoints;
};

// The model kvhost and the plug-in are built for: the one name through which they read it.
using DeviceModel = KV7120PD9HX2Model;

}  // namespace kv
