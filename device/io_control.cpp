#include <cstring>

#include "device/kv7120pd9hx2.h"

namespace {

unsigned read_u16(const unsigned char* bytes) {
  return bytes[0] + 256u * bytes[1];
}

}  // namespace

int KV7120PD9HX2::DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap,
                                  int& out_len) {
  // A missing input counts as no input, a missing output buffer as one without room.
  const auto* input = static_cast<const unsigned char*>(in);
  const unsigned int input_length = (input == nullptr || in_len < 0) ? 0u : unsigned(in_len);
  const unsigned int capacity = out == nullptr ? 0u : static_cast<unsigned int>(out_cap);
  try {
    return dispatch(code, input, input_length, Output{out, capacity, out_len});
  } catch (...) {
    return -1;  // nothing the host passes may throw into the host
  }
}

int KV7120PD9HX2::dispatch(int code, const unsigned char* in, unsigned int in_len, Output out) {
  switch (code) {
    case kv::kUnitOn:
    case kv::kUnitOff:
      return switch_unit(*kv::find_write_command(code), out, true);
    case kv::kTemperatureSetting:
    case kv::kHumiditySetting:
      return fixed_setting(*kv::find_write_command(code), in, in_len, out);
    case kv::kWriteRegister:
      return write_register(in, in_len, out);
    case kv::kWriteRegisters:
      return write_registers(in, in_len, out);
    case kv::kSignalSetValue:
      return signal_set_value({reinterpret_cast<const char*>(in), in_len}, out);
    case kv::kSignalSwitch:
      return signal_switch({reinterpret_cast<const char*>(in), in_len}, out);
    case kv::kViewText:
      return export_view_text(out);
    case kv::kViewObject:
      return export_view_object(out);
    default:
      return query_result(out);
  }
}

// Every write command, in this order: the step, the pending result, the port, the expected
// echo, one request, the pending reply.
int KV7120PD9HX2::issue_write(const kv::WriteCommand& command, int address, int value,
                              const unsigned short* values, int count, Output out, bool open_port) {
  step = command.code;
  command_result = -1;
  if (open_port) OpenPort();
  switch (command.write) {
    case kv::Write::coil:
      expected_echo = value;
      modbus_write_bit(address, value);
      break;
    case kv::Write::register_single:
      expected_echo = value;
      modbus_write_register(address, value);
      break;
    case kv::Write::registers:
      expected_echo = count;
      modbus_write_registers(address, count, values);
      break;
  }
  if (command.replies_pending && out.capacity >= 4) {
    const int pending = -1;
    std::memcpy(out.data, &pending, 4);
    out.length = 4;
  }
  return 0;
}

int KV7120PD9HX2::switch_unit(const kv::WriteCommand& command, Output out, bool open_port) {
  const int on = command.code == kv::kUnitOn ? 1 : 0;
  return issue_write(command, command.address, on, nullptr, 0, out, open_port);
}

// Mend: a refused command (106, 110, 206, 210) sends nothing, and the result query then says
// "not confirmed", never the outcome of an earlier command. An answer still due to that
// earlier command can no longer confirm anything. The step stays, so that a polling cycle
// under way goes on.
int KV7120PD9HX2::refuse() {
  command_result = 3;
  expected_echo = -1;
  return -1;
}

// 106 and 110: two bytes of whole units, written in tenths.
int KV7120PD9HX2::fixed_setting(const kv::WriteCommand& command, const unsigned char* in,
                                unsigned int in_len, Output out) {
  if (in_len != 2) return refuse();
  const unsigned tenths = read_u16(in) * 10u;
  if (tenths > 0xFFFFu) return refuse();
  return issue_write(command, command.address, static_cast<int>(tenths), nullptr, 0, out, true);
}

int KV7120PD9HX2::write_register(const unsigned char* in, unsigned int in_len, Output out) {
  if (in_len < 4) return refuse();
  const int address = static_cast<int>(read_u16(in));
  const int value = static_cast<int>(read_u16(in + 2));
  return issue_write(*kv::find_write_command(kv::kWriteRegister), address, value, nullptr, 0, out,
                     true);
}

// Start address, then n words; an odd last byte is not used.
int KV7120PD9HX2::write_registers(const unsigned char* in, unsigned int in_len, Output out) {
  if (in_len < 4 || in_len > 2u + 2u * SPModbus::kMaxWriteRegisters + 1u) return refuse();
  const int start = static_cast<int>(read_u16(in));
  const int count = static_cast<int>(in_len / 2 - 1);
  unsigned short values[SPModbus::kMaxWriteRegisters];
  for (int i = 0; i < count; ++i) values[i] = static_cast<unsigned short>(read_u16(in + 2 + 2 * i));
  return issue_write(*kv::find_write_command(kv::kWriteRegisters), start, 0, values, count, out,
                     true);
}

int KV7120PD9HX2::query_result(Output out) const {
  if (out.capacity >= 4) {
    std::memcpy(out.data, &command_result, 4);
    out.length = 4;
  } else {
    out.length = 0;
  }
  return 0;
}

int KV7120PD9HX2::handle_command_answer() {
  const kv::WriteCommand* command = kv::find_write_command(step);
  if (command == nullptr) return 1;
  const unsigned w0 = register_buffer[0];
  const unsigned w1 = register_buffer[1];
  const bool confirmed = command->echo == kv::Echo::first_word
                             ? static_cast<long>(w0) == expected_echo
                             : w0 == 16u && static_cast<long>(w1) == expected_echo;
  command_result = confirmed ? 1 : 3;
  Reset();
  return 0;
}
