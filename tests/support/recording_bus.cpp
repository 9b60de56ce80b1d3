/*
 * Builds expected bus requests and records the submitted ones in the same form, so a test can
 * compare whole lists with == and get readable failures. submit() turns the bus's request into an
 * owning Request and appends it, keeping submission order.
 */
#include "tests/support/recording_bus.h"

namespace kv::test {

Request read_bits(int address, int count) {
  return {ModbusRequestKind::read_bits, address, count, 0, {}};
}
Request read_registers(int address, int count) {
  return {ModbusRequestKind::read_registers, address, count, 0, {}};
}
Request write_bit(int address, int value) {
  return {ModbusRequestKind::write_bit, address, 1, value, {}};
}
Request write_register(int address, int value) {
  return {ModbusRequestKind::write_register, address, 1, value, {}};
}
Request write_registers(int address, std::vector<unsigned short> values) {
  // The count is taken before the vector is moved from.
  const int count = static_cast<int>(values.size());
  return {ModbusRequestKind::write_registers, address, count, 0, std::move(values)};
}

std::ostream& operator<<(std::ostream& out, const Request& request) {
  // Indexed by the enum's number, so the names must follow its order. write_bit(5, 1) prints as
  // "write_bit(5, count 1, value 1)".
  static const char* const kNames[] = {"read_bits", "read_registers", "write_bit", "write_register",
                                       "write_registers"};
  out << kNames[static_cast<int>(request.kind)] << "(" << request.address << ", count "
      << request.count << ", value " << request.value;
  for (unsigned short v : request.values) out << " " << v;
  return out << ")";
}

void RecordingBus::submit(SPModbus&, const ModbusRequest& request) {
  Request copy{request.kind, request.address, request.count, request.value, {}};
  // The request holds just a pointer to its values, so they are copied here; a null pointer or a
  // count of zero leaves the list empty.
  if (request.values != nullptr && request.count > 0) {
    copy.values.assign(request.values, request.values + request.count);
  }
  requests.push_back(std::move(copy));
}

}  // namespace kv::test
