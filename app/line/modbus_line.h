#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/line/line_observer.h"
#include "app/line/line_settings.h"
#include "app/line/line_statistics.h"
#include "app/line/pending_request.h"

typedef struct _modbus modbus_t;

namespace kv::app {

enum class LineFault {
  timeout,     // no answer, or not all of it, within the response timeout
  bad_crc,     // an answer whose CRC does not match
  exception,   // an exception answer
  bad_answer,  // an answer from another slave, for another function or address, or malformed
  serial,      // the port itself failed: it is closed, and reopened before the next exchange
  refused,     // the request cannot be sent as it is; the line was not touched
};

struct LineError {
  LineFault fault;
  std::string text;
  int exception_code = 0;  // of an exception answer
};

// An answer in the form the device reads it: one byte (0 or 1) per coil, or words.
struct AnswerData {
  std::vector<std::uint8_t> coils;
  std::vector<std::uint16_t> words;
};

// The Modbus RTU master on the serial line, over libmodbus. Reads use libmodbus's own
// checks. A write's answer is read from its bytes, so that the device judges the unit's echo:
//   write single coil:        w0 = 1 for 0xFF00, 0 for 0x0000, otherwise the echoed value
//   write single register:    w0 = the echoed value
//   write multiple registers: w0 = 16, w1 = the echoed quantity
class ModbusLine {
 public:
  explicit ModbusLine(const LineSettings& settings);
  ~ModbusLine();
  ModbusLine(const ModbusLine&) = delete;
  ModbusLine& operator=(const ModbusLine&) = delete;

  // Opens the port (again); the error names the port and the reason.
  std::optional<LineError> open();
  void close();
  bool is_open() const { return ctx != nullptr; }

  // One attempt (the first, or a retry of the same request): sends the request and reads its
  // answer into `answer`. Counted in statistics() and shown to the observer.
  std::optional<LineError> exchange(const PendingRequest& request, AnswerData& answer,
                                    int attempt = 1);

  // After a failed exchange: discards whatever still arrives until the line has been quiet
  // for a while, then flushes, so that a late answer is never taken for the answer to the
  // next request. Quiet means one response timeout after a missing or doubtful answer, and
  // a short pause after a complete one (an exception, a bad CRC), after which nothing is due.
  void settle(LineFault after);

  const LineSettings& settings() const { return line; }

  // Another slave address for the exchanges from now on (a scan of the line).
  void set_slave(int slave);
  void observe(LineObserver* frames) { observer = frames; }
  const LineStatistics& statistics() const { return counts; }

 private:
  std::optional<LineError> attempt_exchange(const PendingRequest& request, AnswerData& answer);
  void account(const PendingRequest& request, const AnswerData& answer,
               const std::optional<LineError>& error, int attempt);
  void report_discarded(const std::uint8_t* bytes, std::size_t length);
  std::optional<LineError> read(const PendingRequest& request, AnswerData& answer);
  std::optional<LineError> write(const PendingRequest& request, AnswerData& answer);
  LineError failure(int error);

  LineSettings line;
  modbus_t* ctx = nullptr;
  LineObserver* observer = nullptr;
  LineStatistics counts;
};

// Why the protocol cannot carry the request, or nothing when it can.
std::optional<std::string> refusal(const PendingRequest& request);

}  // namespace kv::app
