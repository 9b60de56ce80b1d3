#pragma once

#include <memory>
#include <string>

#include <modbus/modbus.h>

#include "sim/endpoint.h"

namespace kv::sim {

struct SerialPort {
  std::string path;
  int baud = 9600;
  char parity = 'N';
  int data_bits = 8;
  int stop_bits = 1;
};

// The simulator's end of an RTU line: a serial port it opened (libmodbus sets its speed and
// framing), or the multiplexer side of a pseudo-terminal that someone else owns.
class SerialLine : public Endpoint {
 public:
  ~SerialLine() override;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // Null, with the reason in `error`, when the port cannot be opened.
  static std::unique_ptr<SerialLine> open(const SerialPort& port, std::string& error);
  // `baud`: the speed of the line the pseudo-terminal stands for (Link::line_speed): the
  // master must set it, and the bytes go at its pace; 0: any speed, at once.
  static std::unique_ptr<SerialLine> on_descriptor(int fd, int baud = 0);

  Next next_link(int stop_fd, std::unique_ptr<Link>& link, std::string& error) override;
  bool takes_connections() const override { return false; }

 private:
  SerialLine(modbus_t* context, int descriptor, int speed = 0)
      : ctx(context), fd(descriptor), baud(speed) {}

  modbus_t* ctx;  // null for a borrowed descriptor
  int fd;
  int baud;
};

}  // namespace kv::sim
