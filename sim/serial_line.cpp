/*
 * Supplies RTU links over one descriptor, from a serial port opened through libmodbus or handed in
 * by the caller. libmodbus only opens and configures the port; requests and answers pass through
 * Link.
 */
#include "sim/serial_line.h"

#include <cerrno>

namespace kv::sim {

SerialLine::~SerialLine() {
  // Without a context the descriptor came from on_descriptor and stays open.
  if (ctx == nullptr) return;
  modbus_close(ctx);
  modbus_free(ctx);
}

std::unique_ptr<SerialLine> SerialLine::open(const SerialPort& port, std::string& error) {
  modbus_t* ctx =
      modbus_new_rtu(port.path.c_str(), port.baud, port.parity, port.data_bits, port.stop_bits);
  if (ctx == nullptr) {
    error = "cannot use serial port " + port.path + ": " + modbus_strerror(errno);
    return nullptr;
  }
  if (modbus_connect(ctx) != 0) {
    error = "cannot open serial port " + port.path + ": " + modbus_strerror(errno);
    modbus_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<SerialLine>(new SerialLine(ctx, modbus_get_socket(ctx)));
}

std::unique_ptr<SerialLine> SerialLine::on_descriptor(int fd, int baud) {
  return std::unique_ptr<SerialLine>(new SerialLine(nullptr, fd, baud));
}

Endpoint::Next SerialLine::next_link(int, std::unique_ptr<Link>& link, std::string&) {
  // The link does not own the descriptor, so a later call can build another on it.
  link = std::make_unique<Link>(fd, Framing::rtu, false);
  link->line_speed(baud);
  return Next::link;
}

}  // namespace kv::sim
