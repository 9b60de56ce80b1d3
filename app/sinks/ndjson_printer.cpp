#include "app/sinks/ndjson_printer.h"

#include <jsoncpp/json/writer.h>

#include "app/base/time_text.h"
#include "app/sinks/json_text.h"

namespace kv::app {
namespace {

// Whether the view text can stand in the line as it is: one compact object, as code 801 gives
// it. Anything with a line break or another control byte in it would split the line or is no
// JSON; that is looked for without a branch per byte.
bool embeddable(const std::string& text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  unsigned char control = 0;
  for (const char c : text)
    control |= static_cast<unsigned char>(static_cast<unsigned char>(c) < 0x20);
  return control == 0;
}

// Any other text: the JSON value it holds, written compactly, or null when it is none.
std::string rewritten(const std::string& text) {
  const JsonText view = read_json(text, kViewTextLimits);
  if (!view) return "null";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, view.value);
}

}  // namespace

void ndjson_line(const CompletedCycle& cycle, std::string& line) {
  line.clear();
  line += "{\"unit\":";
  append_json_string(line, cycle.unit);
  line += ",\"slave\":";
  line += std::to_string(cycle.slave);
  line += ",\"time\":";
  append_json_string(line, local_time_text(cycle.time));
  line += ",\"view\":";
  if (embeddable(cycle.view_text)) {
    line += cycle.view_text;
  } else {
    line += rewritten(cycle.view_text);
  }
  line += '}';
}

bool NdjsonPrinter::cycle_completed(const CompletedCycle& cycle) {
  ndjson_line(cycle, line);
  return out.line(line);
}

}  // namespace kv::app
