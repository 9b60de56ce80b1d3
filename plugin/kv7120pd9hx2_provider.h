#pragma once

#include "smd/provider.h"

/* Ties the generic device factory to one concrete device class. */
class KV7120PD9HX2Provider : public SMDSPDeviceProvider {
 public:
  ~KV7120PD9HX2Provider() override;
  SMDSPDevice* create() const override;
};
