#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/line/line_settings.h"
#include "app/line/pending_request.h"
#include "app/line/transport.h"

typedef struct _modbus modbus_t;

namespace kv::app {

enum class LineFault {
  timeout,     // no answer, or not all of it, within the response timeout
  bad_crc,     // an answer whose CRC does not match
  exception,   // an exception answer
  bad_answer,  // an answer from another slave, for another function or address, or malformed
  serial,      // the port or connection failed: it is closed, and reopened before the next exchange
  refused,     // the request cannot be sent as it is; the line was not touched
};

struct LineError {
  LineFault fault;
  std::string text;
};

// An answer in the form the device reads it: one byte (0 or 1) per coil, or words.
struct AnswerData {
  std::vector<std::uint8_t> coils;
  std::vector<std::uint16_t> words;
};

// The Modbus master on the line (a serial port or a gateway, see Transport), over libmodbus. Reads
// use libmodbus's own checks. A write's answer is read from its bytes, so that the device judges
// the unit's echo:
//   write single coil:        w0 = 1 for 0xFF00, 0 for 0x0000, otherwise the echoed value
//   write single register:    w0 = the echoed value
//   write multiple registers: w0 = 16, w1 = the echoed quantity
class ModbusLine {
 public:
  explicit ModbusLine(const LineSettings& settings);
  ~ModbusLine();
  ModbusLine(const ModbusLine&) = delete;
  ModbusLine& operator=(const ModbusLine&) = delete;

  // Opens the port or connects to the gateway (again); the error names the line and the reason.
  std::optional<LineError> open();
  void close();
  bool is_open() const { return ctx != nullptr; }

  // One attempt: sends the request and reads its answer into `answer`.
  std::optional<LineError> exchange(const PendingRequest& request, AnswerData& answer);

  // After a failed exchange: discards whatever still arrives until the line has been quiet
  // for a while, then flushes, so that a late answer is never taken for the answer to the
  // next request. Quiet means one response timeout after a missing or doubtful answer, and
  // a short pause after a complete one (an exception, a bad CRC), after which nothing is due.
  void settle(LineFault after);

  const LineSettings& settings() const { return line; }
  // The slave address of the exchanges from now on: the units of a line take turns.
  void address(int slave);

 private:
  std::optional<LineError> read(const PendingRequest& request, AnswerData& answer);
  std::optional<LineError> write(const PendingRequest& request, AnswerData& answer);
  LineError failure(int error);

  LineSettings line;
  std::unique_ptr<Transport> transport;
  modbus_t* ctx = nullptr;
};

// Why the protocol cannot carry the request, or nothing when it can.
std::optional<std::string> refusal(const PendingRequest& request);

}  // namespace kv::app
