/*
 * Lays out view JSON for reading; both entry points end in `pretty_text`, so a parsed text and a
 * view value get the same layout.
 */
#include "view/tools/pretty.h"

#include <memory>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

namespace kv::tools {

std::string pretty_text(const Json::Value& view) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, view);
}

std::string pretty_view(const std::string& text) {
  Json::CharReaderBuilder reader_builder;
  const std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
  Json::Value view;
  std::string errors;
  // The parser's messages are dropped: the caller just gets its text back.
  if (!reader->parse(text.data(), text.data() + text.size(), &view, &errors)) return text;
  return pretty_text(view);
}

}  // namespace kv::tools
