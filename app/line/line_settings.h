#pragma once

#include <string>

namespace kv::app {

// How the line reaches the units: a serial port, or a gateway on the network that turns
// Modbus TCP into RTU, or one that passes RTU frames through a TCP connection unchanged.
enum class LineKind { serial, modbus_tcp, rtu_over_tcp };

// The line to the units and how long to wait for it.
struct LineSettings {
  LineKind kind = LineKind::serial;
  std::string port;     // serial device
  std::string gateway;  // HOST:PORT of a gateway
  int baud = 9600;
  char parity = 'N';  // N, E or O
  int data_bits = 8;
  int stop_bits = 1;
  int slave = 1;
  int timeout_ms = 1000;  // for the first byte of an answer, and between its bytes
};

}  // namespace kv::app
