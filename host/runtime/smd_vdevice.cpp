/*
 * Implements the forwarding between a device and its host services, with a null test before each
 * use because a device may run without any. Calls that hand over data return 1 when forwarded and
 * 0 when dropped; the checks return the services' answer or false.
 */
#include "smd/smd_vdevice.h"

#include "smd/services.h"

SMDVDevice::SMDVDevice() = default;
SMDVDevice::~SMDVDevice() = default;

void SMDVDevice::Reset() {}

int SMDVDevice::InitV(SMDVDevice*, unsigned int index, const Json::Value&) {
  // The parent and settings are ignored and the controller stays empty; Init is the call that
  // stores one.
  device_index = index;
  return 1;
}

int SMDVDevice::Init(std::weak_ptr<SMDController> owner, unsigned int index, const Json::Value&) {
  controller = std::move(owner);
  device_index = index;
  return 1;
}

int SMDVDevice::InitSetting(const Json::Value&) {
  return 1;
}

bool SMDVDevice::IsSupportDevice(const std::string& type) const {
  // Compares through the virtual DeviceType, so a subclass that overrides it changes the match
  // too. The comparison is exact, including case.
  return type == DeviceType();
}

int SMDVDevice::SendSP(int data_type, const unsigned char* data, unsigned int length, bool flag) {
  if (services == nullptr) return 0;
  services->send_sp(*this, data_type, data, length, flag);
  // Means handed over, not delivered: send_sp returns nothing to report.
  return 1;
}

int SMDVDevice::SendDelayData(int) {
  return 0;
}
int SMDVDevice::SendDoData(int, char) {
  return 0;
}
int SMDVDevice::ReadDi(int) {
  return 0;
}
int SMDVDevice::ReadAi(int) {
  return 0;
}
float SMDVDevice::Get_SP_Value(unsigned int, const std::string&) {
  return 0.0f;
}

bool SMDVDevice::CheckAOReport(const std::string& name, float value) {
  // The null test must come first, since && then skips the call through a null pointer.
  return services != nullptr && services->check_ao_report(*this, name, value);
}

void SMDVDevice::CheckThreshold(const std::string& name, const std::string& text,
                                const float& value, int level) {
  if (services != nullptr) services->check_threshold(*this, name, text, value, level);
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  return services != nullptr && services->do_batch_check_threshold(*this, rules);
}

int SMDVDevice::SaveDeviceHistory(const unsigned char* data, unsigned int length) {
  if (services == nullptr) return 0;
  services->save_history(*this, data, length);
  return 1;
}
