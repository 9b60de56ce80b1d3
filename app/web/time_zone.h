#pragma once

#include <string>

namespace kv::app {

// The controller's time zone, for the pages' script to show every time as the controller's
// clock does, whatever the browser's zone: its name in the time zone database
// ("Asia/Shanghai") where the system gives one (TZ, /etc/localtime, /etc/timezone), else
// empty; and its offset from UTC now, in minutes, for a browser that does not know the name.
struct ControllerZone {
  std::string name;
  long offset_minutes = 0;
};
ControllerZone controller_zone();

}  // namespace kv::app
