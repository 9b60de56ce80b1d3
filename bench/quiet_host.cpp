/*
 * Drives a device without a line: a record is placed straight into it and marked ready, then its
 * text or view is requested through DeviceIoControl.
 */
#include "bench/quiet_host.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace kv::bench {

void DroppingBus::submit(SPModbus&, const ModbusRequest&) {}

QuietDevice::QuietDevice() {
  // A fixed start, from which each completed cycle advances one second.
  device.update_time = boost::posix_time::ptime(boost::gregorian::date(2026, 12, 18));
}

void QuietDevice::complete_cycle_with(const KV7120PD9HX2_Data_t& record) {
  device.record = record;
  device.data_ready = true;
  device.update_time += boost::posix_time::seconds(1);
}

int QuietDevice::fetch_text(char* out, int capacity) {
  int length = 0;
  const int result = device.DeviceIoControl(801, nullptr, 0, out, capacity, length);
  return result == 0 ? length : -1;
}

// The call gets the address of `view`, which stays null unless it is set there.
Json::Value* QuietDevice::fetch_view() {
  Json::Value* view = nullptr;
  int length = 0;
  device.DeviceIoControl(803, nullptr, 0, &view, sizeof view, length);
  return view;
}

}  // namespace kv::bench
