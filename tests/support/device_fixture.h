#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "device/kv7120pd9hx2.h"
#include "tests/support/recording_bus.h"
#include "tests/support/recording_services.h"
#include "tests/support/wired_device.h"

namespace kv::test {

// A device wired to a recording bus and recording services.
class DeviceFixture : public ::testing::Test,
                      protected WiredDevice<RecordingBus, RecordingServices> {
 protected:
  // Hands the device one answer whose register words are `words`.
  int answer_registers(std::initializer_list<unsigned short> words) {
    std::memset(device.register_buffer, 0, sizeof device.register_buffer);
    std::copy(words.begin(), words.end(), device.register_buffer);
    return device.process_payload(SPModbus::TAB_REGISTERS, static_cast<unsigned>(words.size()));
  }

  // Runs a whole cycle; every answer carries its own step number in each byte.
  void run_cycle_with_step_bytes() {
    device.RefreshStatus();
    // A cycle is 48 answers; the bound keeps a device that never ends its cycle from hanging.
    for (int answers = 0; answers < 1000; ++answers) {
      const int step = device.step;
      std::memset(device.coil_buffer, step, sizeof device.coil_buffer);
      std::memset(device.register_buffer, step, sizeof device.register_buffer);
      if (device.process_payload(SPModbus::TAB_REGISTERS, 0) == 0) break;
    }
  }
};

}  // namespace kv::test
