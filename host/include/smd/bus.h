#pragma once

#include "smd/host_api.h"

class SPModbus;

// The device issues the first five; the others serve a host's own tools (reading discrete
// inputs and input registers, writing several coils), after them so that no value moves.
enum class ModbusRequestKind {
  read_bits,
  read_registers,
  write_bit,
  write_register,
  write_registers,
  read_input_bits,
  read_input_registers,
  write_bits,
};

// One request as the device issued it. `values` points at `count` registers for
// write_registers (one 0 or 1 per coil for write_bits) and is only valid during the submit
// call; single writes carry `value`.
struct ModbusRequest {
  ModbusRequestKind kind = ModbusRequestKind::read_bits;
  int address = 0;
  int count = 0;
  int value = 0;
  const unsigned short* values = nullptr;
};

// Where every Modbus request of a device goes. submit returns at once; the answer comes back
// later as the host filling the device's buffers and calling process_payload.
class SMD_HOST_API ModbusBus {
 public:
  virtual ~ModbusBus();
  virtual void submit(SPModbus& device, const ModbusRequest& request) = 0;
};
