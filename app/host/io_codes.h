#pragma once

namespace kv::app {

// DeviceIoControl codes that kvhost sends to the device.
enum IoCode : int {
  kResultQuery = 0,  // any code outside the device's table reads the last command's result
  kUnitOn = 100,
  kUnitOff = 102,
  kTemperatureSetting = 106,
  kHumiditySetting = 110,
  kWriteRegister = 206,
  kWriteRegisters = 210,
  kSignalSetValue = 310,
  kSignalSwitch = 320,
  kViewText = 801,
};

// Results of kResultQuery.
constexpr int kResultPending = -1;
constexpr int kResultConfirmed = 1;
constexpr int kResultNotConfirmed = 3;

}  // namespace kv::app
