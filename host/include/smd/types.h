#pragma once

#include <string>

#include "smd/host_api.h"

class SMD_HOST_API SMDController {
 public:
  virtual ~SMDController() = default;
};

// One input of the host's batch threshold check.
struct rule_value {
  std::string name;
  float value = 0.0f;
  int level = 0;
};

enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };
