#include "app/sinks/ndjson_printer.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

namespace kv::app {
namespace {

std::string compact_utf8(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

}  // namespace

std::string local_time_text(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset_minutes = local.tm_gmtoff / 60;
  const long magnitude = std::labs(offset_minutes);
  char offset[48];
  std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+',
                magnitude / 60, magnitude % 60);
  return std::string(date) + offset;
}

bool NdjsonPrinter::cycle_completed(const CompletedCycle& cycle) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value view;
  const char* begin = cycle.view_text.data();
  if (!reader->parse(begin, begin + cycle.view_text.size(), &view, nullptr)) {
    view = Json::Value(Json::nullValue);  // a view that is not JSON is shown as null
  }
  // Written by hand to keep the members in this order; each value by the JSON writer.
  const std::string line = "{\"unit\":" + compact_utf8(cycle.unit) +
                           ",\"slave\":" + std::to_string(cycle.slave) +
                           ",\"time\":" + compact_utf8(local_time_text(cycle.time)) +
                           ",\"view\":" + compact_utf8(view) + "}";
  return out.line(line);
}

}  // namespace kv::app
