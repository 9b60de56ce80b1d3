#include "app/line/line_observer.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <ostream>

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
  const bool failure = event.direction == FrameDirection::discarded ||
                       (event.direction == FrameDirection::received && event.what != "answer");
  if (only_failures && !failure) return;
  std::string line = local_time_ms() + " " + direction_word(event.direction);
  if (event.bytes.empty()) line += " (nothing)";
  char hex[4];
  for (std::uint8_t byte : event.bytes) {
    std::snprintf(hex, sizeof hex, " %02X", byte);
    line += hex;
  }
  line += "  " + event.what + "\n";
  out << line << std::flush;
}

}  // namespace kv::app
