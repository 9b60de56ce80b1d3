/*
 * Joins the device interface to the host's services: a device calls the non-virtual checks and
 * SendSP, and these pass the call on with the device itself as first argument. Services must be
 * attached first, or the calls do nothing and return 0 or false. Setup goes through Init or InitV,
 * which record the index. The methods defined here leave the cycle flags and value lists alone.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <jsoncpp/json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "smd/host_api.h"
#include "smd/types.h"
#include "smd/vdevice.h"

class HostServices;

// A device as the host's data layer sees it: publication, thresholds, history.
class SMD_HOST_API SMDVDevice : public VDeviceInterface {
 public:
  SMDVDevice();
  ~SMDVDevice() override;

  virtual void Reset();
  virtual int InitV(SMDVDevice* parent, unsigned int index, const Json::Value& settings);
  virtual int Init(std::weak_ptr<SMDController> controller, unsigned int index,
                   const Json::Value& settings);
  virtual int InitSetting(const Json::Value& settings);
  virtual bool IsSupportDevice(const std::string& type) const;
  // An empty pointer whatever the index, so callers must test the result before using it.
  virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int /*index*/) { return {}; }
  virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() { return {}; }
  virtual int SendSP(int data_type, const unsigned char* data, unsigned int length, bool flag);
  virtual int SendDelayData(int delay);
  virtual int SendDoData(int index, char value);
  virtual int ReadDi(int index);
  virtual int ReadAi(int index);
  virtual float Get_SP_Value(unsigned int index, const std::string& name);

  bool CheckAOReport(const std::string& name, float value);
  void CheckThreshold(const std::string& name, const std::string& text, const float& value,
                      int level);
  // False means either that no services are attached or that their check said no; the caller can't
  // tell which.
  bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
  int SaveDeviceHistory(const unsigned char* data, unsigned int length);

  // The host's side of the services seam; null drops everything.
  void attach_services(HostServices* host_services) { services = host_services; }
  HostServices* attached_services() const { return services; }

  boost::posix_time::ptime update_time;  // not-a-date-time until the first completed cycle
  bool data_ready = false;
  bool cycle_done = false;
  bool cycle_fault = false;
  bool report_pending = false;
  std::vector<rule_value> rule_values;
  std::vector<std::string> ao_names;
  std::map<std::string, float> ao_values;

 protected:
  // Weak, so a device doesn't keep its controller alive: lock it before each use and expect null
  // once the controller is gone.
  std::weak_ptr<SMDController> controller;
  unsigned int device_index = 0;

 private:
  // Borrowed, never deleted here, so the services must outlive the device's last forwarded call.
  HostServices* services = nullptr;
};
