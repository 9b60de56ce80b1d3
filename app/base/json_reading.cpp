#include "app/base/json_reading.h"

#include <cctype>
#include <memory>

#include <jsoncpp/json/reader.h>

#include "app/base/text_checks.h"

namespace kv::app {
namespace {

// "line L, column C" of the byte at `at`, counted as jsoncpp counts them.
std::string place_of(std::string_view text, std::size_t at) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// The first of jsoncpp's errors on one line: "* Line 1, Column 21\n  Missing ',' ...\n"
// becomes "line 1, column 21: Missing ',' ...". Only the first line of the message is kept: a
// key quoted in it may hold a line break of its own.
std::string first_parse_error(const std::string& errors) {
  const std::size_t end_of_place = errors.find('\n');
  std::string place = errors.substr(0, end_of_place);
  if (place.rfind("* ", 0) == 0) place.erase(0, 2);
  for (const char* word : {"Line", "Column"}) {
    const std::size_t at = place.find(word);
    if (at != std::string::npos) place[at] = static_cast<char>(std::tolower(place[at]));
  }
  if (end_of_place == std::string::npos) return place;
  std::string message = errors.substr(end_of_place + 1);
  message = message.substr(0, message.find('\n'));
  message.erase(0, message.find_first_not_of(' '));
  for (char& c : message) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return message.empty() ? place : place + ": " + message;
}

// Whether every name and text within `value` is UTF-8: an escape such as "\udc00" decodes to
// none. The nesting is bounded by the reader's limit.
bool texts_are_utf8(const Json::Value& value) {
  if (value.isString()) {
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return is_utf8(std::string_view(begin, static_cast<std::size_t>(end - begin)));
  }
  if (value.isObject()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      if (!is_utf8(member.name()) || !texts_are_utf8(*member)) return false;
    }
  } else if (value.isArray()) {
    for (const Json::Value& item : value) {
      if (!texts_are_utf8(item)) return false;
    }
  }
  return true;
}

JsonText refused(JsonFault fault, std::string why) {
  JsonText text;
  text.fault = fault;
  text.why = std::move(why);
  return text;
}

}  // namespace

JsonText read_json(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return refused(JsonFault::too_large,
                   "larger than " + std::to_string(limits.max_bytes) + " bytes");
  }
  std::size_t bad_at = 0;
  if (!is_utf8(text, &bad_at)) {
    return refused(JsonFault::not_json, place_of(text, bad_at) + ": a byte that is no UTF-8");
  }
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = limits.max_depth;
  builder["rejectDupKeys"] = true;  // a key given twice is a mistake, not its last value
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  JsonText read;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &read.value, &errors);
  } catch (const Json::Exception&) {
    return refused(JsonFault::too_deep,
                   "nested more than " + std::to_string(limits.max_depth) + " levels deep");
  }
  if (!parsed) return refused(JsonFault::not_json, first_parse_error(errors));
  if (!texts_are_utf8(read.value)) {
    return refused(JsonFault::not_json, "an escape that is no character (a lone surrogate)");
  }
  return read;
}

}  // namespace kv::app
