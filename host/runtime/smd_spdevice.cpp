/*
 * Forwards reset, status refresh and port opening to the attached services, and skips the call
 * when there are none. The remaining operations are neutral defaults for subclasses to override.
 */
#include "smd/smd_spdevice.h"

#include "smd/services.h"

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

void SMDSPDevice::Reset() {
  if (HostServices* host = attached_services()) host->reset(*this);
}

int SMDSPDevice::Init(std::weak_ptr<SMDController> owner, unsigned int index,
                      const Json::Value& settings) {
  return SMDVDevice::Init(std::move(owner), index, settings);
}

int SMDSPDevice::RefreshStatus() {
  if (HostServices* host = attached_services()) host->refresh_status(*this);
  // 1 comes back even when no services took the call, so it doesn't prove that a refresh happened.
  return 1;
}

int SMDSPDevice::process(unsigned char*, unsigned int) {
  return 0;
}
bool SMDSPDevice::IsProcessing() {
  return false;
}
bool SMDSPDevice::IsStalled() {
  return false;
}
int SMDSPDevice::SendData(const unsigned char*, unsigned int) {
  return 0;
}
int SMDSPDevice::SendParityData(const unsigned char*, unsigned int, EnumParity) {
  return 0;
}

int SMDSPDevice::OpenPort() {
  // Set before the call, so the services already see the port as open inside open_port.
  port_open = true;
  if (HostServices* host = attached_services()) host->open_port(*this);
  return 1;
}

int SMDSPDevice::ClosePort() {
  port_open = false;
  return 1;
}
