#pragma once

#include <cstdio>

#include "smd/bus.h"
#include "smd/host_api.h"
#include "smd/smd_spdevice.h"

// The serial Modbus RTU master. The request operations hand one request to the attached bus
// and return at once; the answer arrives as a later process_payload call with its data in
// coil_buffer (one byte per coil) or register_buffer (one word per register).
class SMD_HOST_API SPModbus : public SMDSPDevice {
 public:
  enum tab_type { TAB_BITS = 0, TAB_INPUT_BITS = 1, TAB_REGISTERS = 2, TAB_INPUT_REGISTERS = 3 };

  // Protocol limits, from the 253 bytes a Modbus PDU may carry: 2000 coils per read (250 data
  // bytes), 125 registers per read (250 bytes), 123 per multiple write (246 bytes and its header).
  static constexpr int kMaxReadBits = 2000;
  static constexpr int kMaxReadRegisters = 125;
  static constexpr int kMaxWriteRegisters = 123;

  SPModbus();
  ~SPModbus() override;

  int InitSetting(const Json::Value& settings) override;
  int process(unsigned char* data, unsigned int length) override;

  virtual int process_payload(tab_type table, unsigned int length) = 0;
  virtual int on_error() {
    std::puts("SPModbus get error");
    std::fflush(stdout);
    return 0;
  }

  int modbus_read_bits(int start, int count);
  int modbus_read_registers(int start, int count);
  int modbus_write_bit(int address, int value);
  int modbus_write_register(int address, int value);
  int modbus_write_registers(int start, int count, const unsigned short* values);

  void attach_bus(ModbusBus* modbus_bus) { bus = modbus_bus; }
  ModbusBus* attached_bus() const { return bus; }

  int slave = 1;
  unsigned char coil_buffer[kMaxReadBits] = {};
  unsigned short register_buffer[kMaxReadRegisters] = {};

 private:
  int submit(const ModbusRequest& request);

  ModbusBus* bus = nullptr;
};
