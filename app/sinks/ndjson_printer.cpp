#include "app/sinks/ndjson_printer.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

#include "app/base/time_text.h"

namespace kv::app {
namespace {

std::string compact_utf8(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

}  // namespace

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
