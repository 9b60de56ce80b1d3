/*
 * Formats the current second in local time, through localtime_r so threads share no static buffer.
 */
#include "app/sinks/clock_text.h"

#include <ctime>

namespace kv::app {

std::string clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace kv::app
