#pragma once

#include <string>

namespace kv::app {

// The serial line to the unit and how long to wait for it.
struct LineSettings {
  std::string port;
  int baud = 9600;
  char parity = 'N';  // N, E or O
  int data_bits = 8;
  int stop_bits = 1;
  int slave = 1;
  int timeout_ms = 1000;  // for the first byte of an answer, and between its bytes
};

}  // namespace kv::app
