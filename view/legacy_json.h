#pragma once

#include <string>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

namespace kv::legacy_json {

// The view text is what Json::FastWriter writes and a 310 document is read by Json::Reader,
// as the framework's own code does: jsoncpp 1.9 marks both deprecated, so their warning is
// silenced here and nowhere else.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Json::FastWriter::write: the compact text, ending in a newline.
inline std::string fast_write(const Json::Value& value) {
  Json::FastWriter writer;
  return writer.write(value);
}

// Json::Reader::parse; it throws on a document nested too deeply.
inline bool reader_parse(const char* begin, const char* end, Json::Value& root,
                         bool collect_comments) {
  Json::Reader reader;
  return reader.parse(begin, end, root, collect_comments);
}

inline bool reader_parse(const std::string& text, Json::Value& root, bool collect_comments) {
  return reader_parse(text.data(), text.data() + text.size(), root, collect_comments);
}

#pragma GCC diagnostic pop

}  // namespace kv::legacy_json
