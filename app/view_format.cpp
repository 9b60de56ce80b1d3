/*
 * Parses the view and writes it again; jsoncpp keeps an object's members sorted by name, so their
 * order can differ from the input's.
 */
#include "app/view_format.h"

#include <memory>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

namespace kv::app {

std::string pretty_view(const std::string& text) {
  Json::CharReaderBuilder reader_builder;
  const std::unique_ptr<Json::CharReader> reader(reader_builder.newCharReader());
  Json::Value view;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &view, &errors)) return text;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, view);
}

}  // namespace kv::app
