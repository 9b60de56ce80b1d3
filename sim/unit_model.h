#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::sim {

// The unit's own Modbus map: coils 0..199 and four runs of holding registers. Anything
// outside it is answered with exception 2 (illegal data address).
struct RegisterRun {
  int first;
  int count;
};

inline constexpr int kCoilCount = 200;
inline constexpr RegisterRun kRegisterRuns[] = {{0, 300}, {696, 28}, {800, 6}, {16899, 2}};

constexpr std::size_t register_slot_count() {
  std::size_t slots = 0;
  for (const RegisterRun& run : kRegisterRuns) slots += static_cast<std::size_t>(run.count);
  return slots;
}

// The registers' slot in the model's storage, -1 outside the map.
constexpr int register_slot(int address) {
  int base = 0;
  for (const RegisterRun& run : kRegisterRuns) {
    if (address >= run.first && address < run.first + run.count) return base + address - run.first;
    base += run.count;
  }
  return -1;
}

constexpr bool coil_in_map(int address) {
  return address >= 0 && address < kCoilCount;
}

// Coils 176 (unit on/off) and the points that follow it, and the set points.
inline constexpr int kOnOffCoil = 176;
inline constexpr int kRunIndicationCoil = 128;
inline constexpr int kRunningStateRegister = 276;

// A holding register as a master wrote it.
struct RegisterWrite {
  int address;
  std::uint16_t value;
};

// How many of the latest writes a model keeps in its log.
inline constexpr std::size_t kRegisterLogLength = 256;

// The state of one simulated unit. A new model is a running unit: indoor 23.5 °C and
// 50.0 %, set points 230 and 500 (tenths), the filter clogged and every other alarm normal.
class UnitModel {
 public:
  UnitModel();

  bool has_coils(int first, int count) const;
  bool has_registers(int first, int count) const;

  bool coil(int address) const;
  std::uint16_t holding_register(int address) const;

  // Writes as the unit takes them: switching coil 176 also switches the run indication
  // (coil 128) and the running state (register 276: 1 running, 0 stopped).
  void write_coil(int address, bool on);
  void write_register(int address, std::uint16_t value);

  // The register log: every holding register written by write_register, oldest first, the
  // latest kRegisterLogLength of them (what the unit's own logic changes is not in it).
  const std::vector<RegisterWrite>& register_writes() const { return written; }

 private:
  std::array<bool, kCoilCount> coils{};
  std::array<std::uint16_t, register_slot_count()> registers{};
  std::vector<RegisterWrite> written;
};

}  // namespace kv::sim
