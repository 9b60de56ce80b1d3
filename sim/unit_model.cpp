#include "sim/unit_model.h"

namespace kv::sim {
namespace {

struct InitialRegister {
  int address;
  std::uint16_t value;
};

// A running unit in compressor cooling. Registers not listed hold 0; temperatures,
// humidities and pressures are in tenths unless the unit documents another scale.
// clang-format off
constexpr InitialRegister kRunningUnitRegisters[] = {
  // Configuration parameters.
  {0, 150},  {1, 180},  {2, 100},  {3, 1},    {4, 2},    {5, 3},    {6, 30},   {7, 20},
  {8, 50},   {9, 3},    {10, 0},   {11, 5},   {12, 10},  {13, 30},  {14, 5},   {15, 60},
  {17, 1},   {18, 245}, {19, 235}, {20, 255}, {21, 245}, {22, 215}, {23, 225}, {24, 205},
  {25, 215}, {26, 450}, {27, 500}, {28, 550}, {29, 500}, {30, 600}, {31, 550}, {32, 1},
  {33, 30},  {35, 1},   {36, 150}, {38, 180},
  {39, 500},  // humidity set point
  {40, 230},  // temperature set point
  {42, 120}, {43, 30},  {44, 20},  {45, 180}, {46, 180}, {49, 24},  {50, 300}, {51, 60},
  {52, 120}, {53, 105}, {54, 1},   {56, 30},  {57, 5},   {58, 1},   {59, 450}, {60, 150},
  {61, 100}, {62, 30},  {63, 40},  {64, 5},   {65, 18},  {66, 2},   {67, 1},   {69, 26},
  {70, 10},  {76, 300}, {77, 400}, {78, 80},  {79, 10},  {80, 30},  {81, 1},   {82, 30},
  {83, 10},  {85, 10},  {86, 1},   {87, 100}, {88, 60},  {89, 150}, {90, 5},
  // Digital input status: the filter switch reports the clogged filter.
  {109, 1},
  // Manual control and alarm behaviour: everything automatic.
  {149, 50}, {150, 100}, {151, 30}, {152, 30}, {153, 100}, {154, 100}, {158, 20}, {159, 200},
  {160, 100}, {161, 120}, {162, 50},
  // Condenser fan speed control.
  {174, 1},  {175, 100}, {176, 20}, {177, 12}, {179, 30}, {180, 1},  {181, 35}, {182, 16},
  {183, 5},  {184, 31},  {185, 30}, {186, 32}, {187, 30}, {188, 10}, {190, 1},  {191, 30},
  {192, 10}, {194, 1},   {195, 30}, {196, 10}, {198, 1},  {199, 30}, {200, 10}, {202, 1},
  {203, 350}, {204, 150}, {205, 100}, {206, 20},
  // Outputs as registers: supply-air fan and compressor 1 on.
  {239, 1},  {240, 1},
  // Unit status: running, compressor cooling.
  {kRunningStateRegister, 1}, {279, 2},
  // Measurements: indoor 23.5 °C / 50.0 %, outdoor 31.5 °C, suction and system sides.
  {696, 455}, {698, 55},
  {700, 235}, {701, 500}, {702, 315}, {704, 125}, {705, 130}, {706, 185}, {707, 190},
  {708, 650}, {709, 625},  // suction pressures, hundredths
  {721, 800}, {722, 655},
  // Inverter: power, motor voltage, frequency, current, speed.
  {800, 125}, {801, 3800}, {802, 450}, {803, 85}, {805, 29000},
};

// Coils that are set. Alarms (coils 0..98): only the clogged filter (coil 17). Digital inputs 152..172 and
// 185 read 1 (open) except the filter switch (159), remote control (167) and the liquid
// receiver level (172), which are closed.
constexpr int kSetCoils[] = {
  17,
  kRunIndicationCoil, 129, 130,
  152, 153, 154, 155, 156, 157, 158, 160, 161, 162, 163, 164, 165, 166, 168, 169, 170, 171,
  kOnOffCoil,
  185,
};
// clang-format on

constexpr bool initial_values_in_map() {
  for (const InitialRegister& r : kRunningUnitRegisters) {
    if (register_slot(r.address) < 0) return false;
  }
  for (int coil : kSetCoils) {
    if (!coil_in_map(coil)) return false;
  }
  return true;
}

static_assert(initial_values_in_map(), "every initial value lies inside the unit's map");
static_assert(register_slot(kRunningStateRegister) >= 0 && register_slot(16900) >= 0);

}  // namespace

UnitModel::UnitModel() {
  for (const InitialRegister& r : kRunningUnitRegisters) {
    registers[static_cast<std::size_t>(register_slot(r.address))] = r.value;
  }
  for (int coil : kSetCoils) coils[static_cast<std::size_t>(coil)] = true;
}

bool UnitModel::has_coils(int first, int count) const {
  return count > 0 && coil_in_map(first) && coil_in_map(first + count - 1);
}

bool UnitModel::has_registers(int first, int count) const {
  if (count <= 0) return false;
  for (int address = first; address < first + count; ++address) {
    if (register_slot(address) < 0) return false;
  }
  return true;
}

bool UnitModel::coil(int address) const {
  return coils.at(static_cast<std::size_t>(address));
}

std::uint16_t UnitModel::holding_register(int address) const {
  return registers.at(static_cast<std::size_t>(register_slot(address)));
}

void UnitModel::write_coil(int address, bool on) {
  coils.at(static_cast<std::size_t>(address)) = on;
  if (address == kOnOffCoil) {
    coils[kRunIndicationCoil] = on;
    registers[static_cast<std::size_t>(register_slot(kRunningStateRegister))] = on ? 1 : 0;
  }
}

void UnitModel::write_register(int address, std::uint16_t value) {
  registers.at(static_cast<std::size_t>(register_slot(address))) = value;
  if (written.size() == kRegisterLogLength) written.erase(written.begin());
  written.push_back({address, value});
}

}  // namespace kv::sim
