// `kvhost decode` with any file: compact and pretty. A record's worth of bytes prints JSON
// text and nothing on the error stream; any other input prints one line there and no text.
#include <cstddef>
#include <sstream>
#include <string>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>

#include "fuzz/require.h"
#include "record/record.h"
#include "view/legacy_json.h"
#include "view/tools/decode.h"

namespace {

using kv::fuzz::require;

void decode(const std::string& file, bool pretty) {
  std::istringstream input(file);
  std::ostringstream out;
  std::ostringstream err;
  const int result = kv::tools::run_decode(input, pretty, out, err);
  if (file.size() != kv::kRecordSize) {
    require(result == 2, "an input that is not one record is refused with 2");
    require(out.str().empty(), "a refused input prints no text");
    const std::string message = err.str();
    require(!message.empty() && message.find('\n') == message.size() - 1,
            "a refused input prints one line on the error stream");
    return;
  }
  require(result == 0, "a record decodes");
  require(err.str().empty(), "a decoded record prints nothing on the error stream");
  Json::Value view;
  require(kv::legacy_json::reader_parse(out.str(), view, false) && view.isObject(),
          "the text is a JSON object");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  decode(file, false);
  decode(file, true);
  return 0;
}
