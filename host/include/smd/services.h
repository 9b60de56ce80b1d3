#pragma once

#include <string>
#include <vector>

#include <jsoncpp/json/value.h>

#include "smd/host_api.h"
#include "smd/types.h"

class SMDVDevice;
class SMDSPDevice;
class SPModbus;

// What the host does for a device beyond the Modbus line: publication, history, threshold
// rules, port control. The runtime forwards each host call here; a device without services
// drops publications and answers every check with false.
class SMD_HOST_API HostServices {
 public:
  virtual ~HostServices();

  virtual void send_sp(SMDVDevice& device, int data_type, const unsigned char* data,
                       unsigned int length, bool flag);
  virtual void save_history(SMDVDevice& device, const unsigned char* data, unsigned int length);
  virtual bool check_ao_report(SMDVDevice& device, const std::string& name, float value);
  virtual void check_threshold(SMDVDevice& device, const std::string& name, const std::string& text,
                               const float& value, int level);
  virtual bool do_batch_check_threshold(SMDVDevice& device, const std::vector<rule_value>& rules);
  virtual void open_port(SMDSPDevice& device);
  virtual void reset(SMDSPDevice& device);
  virtual void refresh_status(SMDSPDevice& device);
  virtual int init_setting(SPModbus& device, const Json::Value& settings);
};
