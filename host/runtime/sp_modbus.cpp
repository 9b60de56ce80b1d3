/*
 * Turns each Modbus operation into one ModbusRequest and passes it to the attached bus through
 * submit. A result of 0 says the bus took the request, not that the slave answered.
 */
#include "smd/sp_modbus.h"

#include "smd/services.h"

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

int SPModbus::InitSetting(const Json::Value& settings) {
  if (HostServices* host = attached_services()) return host->init_setting(*this, settings);
  return 1;
}

int SPModbus::process(unsigned char*, unsigned int) {
  return 0;
}

int SPModbus::submit(const ModbusRequest& request) {
  // With no bus attached the request is dropped and no answer will follow, so callers must check
  // for -1.
  if (bus == nullptr) return -1;
  bus->submit(*this, request);
  return 0;
}

int SPModbus::modbus_read_bits(int start, int count) {
  return submit({ModbusRequestKind::read_bits, start, count, 0, nullptr});
}

int SPModbus::modbus_read_registers(int start, int count) {
  return submit({ModbusRequestKind::read_registers, start, count, 0, nullptr});
}

int SPModbus::modbus_write_bit(int address, int value) {
  // Single writes carry their data in value, with count fixed at 1 and no array.
  return submit({ModbusRequestKind::write_bit, address, 1, value, nullptr});
}

int SPModbus::modbus_write_register(int address, int value) {
  return submit({ModbusRequestKind::write_register, address, 1, value, nullptr});
}

int SPModbus::modbus_write_registers(int start, int count, const unsigned short* values) {
  return submit({ModbusRequestKind::write_registers, start, count, 0, values});
}
