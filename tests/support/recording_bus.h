#pragma once

#include <ostream>
#include <vector>

#include "smd/bus.h"

namespace kv::test {

// A request as the bus saw it, with the values of a multiple write copied out.
struct Request {
  ModbusRequestKind kind;
  int address;
  int count;
  int value;
  std::vector<unsigned short> values;

  bool operator==(const Request& other) const {
    return kind == other.kind && address == other.address && count == other.count &&
           value == other.value && values == other.values;
  }
};

Request read_bits(int address, int count);
Request read_registers(int address, int count);
Request write_bit(int address, int value);
Request write_register(int address, int value);
Request write_registers(int address, std::vector<unsigned short> values);

std::ostream& operator<<(std::ostream& out, const Request& request);

class RecordingBus : public ModbusBus {
 public:
  void submit(SPModbus& device, const ModbusRequest& request) override;
  std::vector<Request> requests;
};

}  // namespace kv::test
