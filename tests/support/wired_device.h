#pragma once

#include "device/kv7120pd9hx2.h"

namespace kv::test {

// A device wired as the host wires it: its bus and host services attached before any call.
template <class Bus, class Services>
struct WiredDevice {
  WiredDevice() {
    device.attach_bus(&bus);
    device.attach_services(&services);
  }
  WiredDevice(const WiredDevice&) = delete;
  WiredDevice& operator=(const WiredDevice&) = delete;

  Bus bus;
  Services services;
  KV7120PD9HX2 device;
};

}  // namespace kv::test
