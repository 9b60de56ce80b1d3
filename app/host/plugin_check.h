#pragma once

#include <optional>
#include <string>

class SPModbus;

namespace kv::app {

// Whether a device serves the model that kvhost decodes and commands with (DeviceModel,
// view/device_model.h), asked through the device's own operations, since the plug-in exports
// nothing but get_providers. The device must be fresh; it is spent afterwards.
//   1. Probe records of kvhost's record size go in through LoadFromCache. Each must be taken,
//      published once under kvhost's data type and size, unchanged but for the stamp, and the
//      device's view text (801) must be, byte for byte, the text kvhost's own tables give for
//      the record it published.
//   2. One polling cycle, each read answered with the first probe record's bytes as kvhost's
//      chain places them, must ask for kvhost's chain of reads, in order, and publish that
//      record.
// The probe records (probe_records()) show every coil and register with a value of its own,
// then with the bits of its place one by one, so that a row that reads another field than
// kvhost's shows another value or text, and then all at 2, 3, ... up to the longest list of
// texts, so that every text of every row and the text past its list are shown.
// What differs, in one clause ("its view shows ... where kvhost's tables show ..."), or nothing
// when the device matches. The device's own output during the check is dropped.
std::optional<std::string> model_difference(SPModbus& device);

}  // namespace kv::app
