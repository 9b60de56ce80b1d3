/*
 * Lets a plug-in hand devices to the host through base-class pointers, with no concrete device
 * type exposed.
 */
#pragma once

#include "smd/host_api.h"

class SMDSPDevice;

class SMD_HOST_API Provider {
 public:
  Provider() {}
  virtual ~Provider() {}
};

class SMD_HOST_API SMDSPDeviceProvider : public Provider {
 public:
  SMDSPDeviceProvider() {}
  ~SMDSPDeviceProvider() override {}
  virtual SMDSPDevice* create() const = 0;
};
