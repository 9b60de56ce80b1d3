#include "sim/slave_line.h"

#include <cerrno>

namespace kv::sim {
namespace {

// How long the slave waits for another slave's answer before it listens for requests again.
constexpr uint32_t kOtherSlaveAnswerUs = 50000;

}  // namespace

SlaveLine::~SlaveLine() {
  // A borrowed descriptor is handed back untouched: modbus_close would restore terminal
  // settings that were never saved.
  if (owns_port) {
    modbus_close(ctx);
  } else {
    modbus_set_socket(ctx, -1);
  }
  modbus_free(ctx);
}

std::unique_ptr<SlaveLine> SlaveLine::on_serial_port(const SerialPort& port, int slave,
                                                     std::string& error) {
  modbus_t* ctx =
      modbus_new_rtu(port.path.c_str(), port.baud, port.parity, port.data_bits, port.stop_bits);
  if (ctx == nullptr) {
    error = "cannot use serial port " + port.path + ": " + modbus_strerror(errno);
    return nullptr;
  }
  modbus_set_response_timeout(ctx, 0, kOtherSlaveAnswerUs);
  if (modbus_set_slave(ctx, slave) != 0 || modbus_connect(ctx) != 0) {
    error = "cannot open serial port " + port.path + ": " + modbus_strerror(errno);
    modbus_free(ctx);
    return nullptr;
  }
  return std::unique_ptr<SlaveLine>(new SlaveLine(ctx, true));
}

std::unique_ptr<SlaveLine> SlaveLine::on_descriptor(int fd, const std::string& name, int slave,
                                                    std::string& error) {
  // The speed and framing are the terminal side's business; libmodbus only frames here.
  modbus_t* ctx = modbus_new_rtu(name.c_str(), 9600, 'N', 8, 1);
  if (ctx == nullptr || modbus_set_slave(ctx, slave) != 0) {
    error = "cannot use " + name + ": " + modbus_strerror(errno);
    if (ctx != nullptr) modbus_free(ctx);
    return nullptr;
  }
  modbus_set_response_timeout(ctx, 0, kOtherSlaveAnswerUs);
  modbus_set_socket(ctx, fd);
  return std::unique_ptr<SlaveLine>(new SlaveLine(ctx, false));
}

}  // namespace kv::sim
