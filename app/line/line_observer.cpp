/*
 * Turns each frame event into one line of text and hands it to the log writer twice over, with the
 * local time in front and without it. The direction comes first, then the bytes in hex, then what
 * became of the frame.
 */
#include "app/line/line_observer.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace kv::app {
namespace {

const char* direction_word(FrameDirection direction) {
  switch (direction) {
    case FrameDirection::sent:
      return "sent";
    case FrameDirection::received:
      return "recv";
    case FrameDirection::discarded:
      return "drop";
  }
  return "?";
}

std::string local_time_ms() {
  timeval now{};
  gettimeofday(&now, nullptr);
  std::tm local{};
  const std::time_t seconds = now.tv_sec;
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  return text;
}

}  // namespace

void FrameTracer::frame(const FrameEvent& event) {
  // A sent frame is never a failure, and a received one is unless its text is exactly "answer", so
  // that word must stay the same wherever events are made.
  const bool failure = event.direction == FrameDirection::discarded ||
                       (event.direction == FrameDirection::received && event.what != "answer");
  if (only_failures && !failure) return;
  std::string message = direction_word(event.direction);
  if (event.bytes.empty()) message += " (nothing)";
  // A space, two hex digits and the terminating null: 0x0A becomes " 0A" and fills the four bytes
  // exactly.
  char hex[4];
  for (std::uint8_t byte : event.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    message += hex;
  }
  message += "  " + event.what;
  out.write_frame(local_time_ms() + " " + message, message);
}

}  // namespace kv::app
