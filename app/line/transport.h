#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/base/net_address.h"
#include "app/line/line_settings.h"

typedef struct _modbus modbus_t;

namespace kv::app {

// How the line reaches the units: a serial port (opened by libmodbus, which sets its speed and
// character framing), a Modbus TCP gateway, or one that passes RTU frames through a TCP
// connection. Each is held in a libmodbus context for its descriptor; the line does everything
// on it (frames, timeouts, faults) itself.
class Transport {
 public:
  virtual ~Transport() = default;

  // A new context, not connected yet; nullptr with the reason in `error`.
  virtual modbus_t* create(std::string& error) = 0;
  // Connects `ctx` (timeouts already set) within the response timeout, or until `stop_fd`
  // (when not -1) becomes readable; the reason, naming the line, when it cannot.
  virtual std::optional<std::string> connect(modbus_t* ctx, int stop_fd) = 0;
  // Closes what connect() opened, giving back whatever it took.
  virtual void disconnect(modbus_t* ctx);

  // Whether the latest connect() failed for what only a person can mend (a port that another
  // program holds, or one that may not be opened as set up) rather than because the device or
  // the gateway is not there (yet): a USB adapter not plugged in, a gateway not up.
  bool failure_lasts() const { return lasting_failure; }

  // "serial port /dev/ttyUSB0", "Modbus TCP gateway 10.0.0.5:502", ...: what is opened.
  const std::string& name() const { return opened; }
  // "serial line /dev/ttyUSB0", or the gateway's name: what fails and comes back.
  const std::string& line_name() const { return what_fails; }

 protected:
  Transport(std::string name, std::string name_of_line)
      : opened(std::move(name)), what_fails(std::move(name_of_line)) {}

  bool lasting_failure = false;

 private:
  std::string opened;
  std::string what_fails;
};

std::unique_ptr<Transport> make_transport(const LineSettings& settings);

// The line speeds libmodbus sets as they are (any other it silently replaces by 9600).
bool supported_baud(int baud);
std::string supported_bauds_text();

}  // namespace kv::app
