/*
 * Defines the interface a host uses to drive a device whose class it doesn't know. Adding,
 * removing or reordering a virtual function shifts the table's slots, so host and plug-ins must
 * then be rebuilt together.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "smd/host_api.h"

// The operations every device offers the host, in the order of the device's virtual table.
class SMD_HOST_API VDeviceInterface {
 public:
  VDeviceInterface() = default;
  VDeviceInterface(const VDeviceInterface&) = delete;
  VDeviceInterface& operator=(const VDeviceInterface&) = delete;

  // Throws for any name until overridden, so the caller gets an exception and not a number it
  // could take for a reading.
  virtual float Get_Value(unsigned int /*index*/, const std::string& /*name*/) const {
    throw std::out_of_range("数据未就绪");
  }
  // Passes the length along, so zero bytes inside the string don't cut the data short.
  virtual int LoadFromCache(const std::string& bytes) {
    return LoadFromCache(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
  }
  virtual int LoadFromCache(const unsigned char* data, int length) = 0;
  virtual std::uint32_t DataId() const { return data_id; }
  virtual const std::string& DeviceType() const { return device_type; }
  virtual int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap,
                              int& out_len);
  virtual void RoundDone();
  virtual bool UseControllerDb() { return use_controller_db; }
  virtual ~VDeviceInterface();

  std::uint32_t data_id = 0;
  std::string device_type;
  bool use_controller_db = false;
};
