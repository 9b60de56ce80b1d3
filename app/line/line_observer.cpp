/*
 * Writes each frame event to the log as one line of text, given both with the local time in front
 * and without it; a tracer set to failures only returns before any text is built.
 */
#include "app/line/line_observer.h"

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

std::string local_time_ms(std::chrono::system_clock::time_point at) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // Seconds and milliseconds come from the same count: 5123 ms gives second 5 and ".123".
  std::tm local{};
  const std::time_t seconds = static_cast<std::time_t>(since_epoch / 1000);
  localtime_r(&seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(since_epoch % 1000));
  return text;
}

}  // namespace

void FrameTracer::frame(const FrameEvent& event) {
  // A received frame counts as good only when its text is exactly "answer"; any other wording
  // makes it a failure, and a sent frame never is one.
  const bool failure = event.direction == FrameDirection::discarded ||
                       (event.direction == FrameDirection::received && event.what != "answer");
  if (only_failures && !failure) return;
  std::string message = direction_word(event.direction);
  if (event.bytes.empty()) message += " (nothing)";
  char hex[4];
  for (std::uint8_t byte : event.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    message += hex;
  }
  message += "  " + event.what;
  out.write_frame(local_time_ms(event.at) + " " + message, message, event.at);
}

}  // namespace kv::app
