#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <jsoncpp/json/value.h>

namespace kv::app {

// How much of a JSON text an input takes: each keeps its own bounds.
struct JsonLimits {
  std::size_t max_bytes;
  int max_depth;  // arrays and objects within one another
};

enum class JsonFault { too_large, too_deep, not_json };

// A JSON text as read: its value, or why it is none. `why` is one line; for not_json, the
// place and what is wrong there ("line 1, column 16: Duplicate key: 'baud'").
struct JsonText {
  Json::Value value;
  std::optional<JsonFault> fault;
  std::string why;

  explicit operator bool() const { return !fault; }
};

// The one reading of JSON for every input of kvhost: the settings file, the control socket's
// lines, MQTT's messages, the views of the plug-in. jsoncpp reads it and refuses a key given
// twice and text after the value; bytes that are no UTF-8 are refused here (jsoncpp lets them
// through, and an escaped lone surrogate too), and so are nesting deeper and input larger than
// `limits`. Comments are taken, as jsoncpp has always taken them.
JsonText read_json(std::string_view text, const JsonLimits& limits);

}  // namespace kv::app
