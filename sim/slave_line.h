#pragma once

#include <memory>
#include <string>

#include <modbus/modbus.h>

namespace kv::sim {

struct SerialPort {
  std::string path;
  int baud = 9600;
  char parity = 'N';
  int data_bits = 8;
  int stop_bits = 1;
};

// The simulator's end of the line: a libmodbus RTU context in the slave role, on a serial
// port it opened or on the multiplexer side of a pseudo-terminal that someone else owns.
class SlaveLine {
 public:
  ~SlaveLine();
  SlaveLine(const SlaveLine&) = delete;
  SlaveLine& operator=(const SlaveLine&) = delete;

  // Null, with the reason in `error`, when the line cannot be set up.
  static std::unique_ptr<SlaveLine> on_serial_port(const SerialPort& port, int slave,
                                                   std::string& error);
  static std::unique_ptr<SlaveLine> on_descriptor(int fd, const std::string& name, int slave,
                                                  std::string& error);

  modbus_t* context() const { return ctx; }
  int fd() const { return modbus_get_socket(ctx); }

 private:
  SlaveLine(modbus_t* context, bool connected) : ctx(context), owns_port(connected) {}

  modbus_t* ctx;
  bool owns_port;
};

}  // namespace kv::sim
