#include "smd/vdevice.h"

VDeviceInterface::~VDeviceInterface() = default;

// The framework's defaults: a device that offers no command answers with -1 and leaves the
// output untouched; a device without cycle completion does nothing.
int VDeviceInterface::DeviceIoControl(int, const void*, int, void*, int, int&) {
  return -1;
}

void VDeviceInterface::RoundDone() {}
