#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/base/log.h"

namespace kv::app {

enum class FrameDirection {
  sent,       // a request went out
  received,   // what came back for it, or that nothing usable did
  discarded,  // bytes read and thrown away while the line settled after a failure
};

// One frame on the line and what became of it.
struct FrameEvent {
  FrameDirection direction;
  // As they went or came, framing included (RTU: the CRC; Modbus TCP: the MBAP header), a
  // frame cut off as far as it came; empty: nothing came.
  const std::vector<std::uint8_t>& bytes;
  const std::string& what;  // "coils 128..143", "answer", "bad CRC", "timeout: ...", ...
  // When it went or came; for nothing received, when the line gave up waiting for it.
  std::chrono::system_clock::time_point at;
};

// Told of every frame the line sends and receives, from the thread that runs the line.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void frame(const FrameEvent& event) = 0;
};

// The frame trace: one line per frame on the log (LogWriter::write_frame), with the local time
// to the millisecond at which it went or came, its direction, its bytes in hex and what became of
// it:
//   16:40:01.123 sent 01 01 00 80 00 10 3D E6  coils 128..143
//   16:40:01.140 recv 01 01 02 01 00 B9 FC  answer
// Only the failures with `failures_only` (kvhost --verbose).
class FrameTracer : public LineObserver {
 public:
  explicit FrameTracer(LogWriter& log, bool failures_only = false)
      : out(log), only_failures(failures_only) {}
  void frame(const FrameEvent& event) override;

 private:
  LogWriter& out;
  bool only_failures;
};

}  // namespace kv::app
