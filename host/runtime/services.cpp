/*
 * Gives each host service a default that does nothing, so an implementation overrides just what it
 * supports. Checks answer false, and the other calls discard their arguments.
 */
#include "smd/services.h"

#include "smd/bus.h"

HostServices::~HostServices() = default;
ModbusBus::~ModbusBus() = default;

void HostServices::send_sp(SMDVDevice&, int, const unsigned char*, unsigned int, bool) {}
void HostServices::save_history(SMDVDevice&, const unsigned char*, unsigned int) {}
bool HostServices::check_ao_report(SMDVDevice&, const std::string&, float) {
  return false;
}
void HostServices::check_threshold(SMDVDevice&, const std::string&, const std::string&,
                                   const float&, int) {}
bool HostServices::do_batch_check_threshold(SMDVDevice&, const std::vector<rule_value>&) {
  return false;
}
void HostServices::open_port(SMDSPDevice&) {}
void HostServices::reset(SMDSPDevice&) {}
void HostServices::refresh_status(SMDSPDevice&) {}
// Answers 1, as SPModbus::InitSetting does with no services attached, so attaching plain defaults
// changes nothing there.
int HostServices::init_setting(SPModbus&, const Json::Value&) {
  return 1;
}
