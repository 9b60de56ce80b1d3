#include <charconv>

#include <jsoncpp/json/reader.h>

#include "device/kv7120pd9hx2.h"
#include "device/setting_value.h"
#include "view/legacy_json.h"

namespace {

const kv::SignalId* find_signal(std::string_view id, int code) {
  for (const kv::SignalId& signal : kv::kSignalIds) {
    if (signal.code == code && id == signal.id) return &signal;
  }
  return nullptr;
}

// Mend: a fractional number as the shortest decimal text that reads back as the same double, so
// that 25.15 gives "25.15" (jsoncpp's own text, "25.149999999999999", would lose a tenth).
std::string shortest_text(double value) {
  char text[32];
  const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  return std::string(text, written.ptr);
}

// A member as text: strings as they are, numbers through their decimal form. Null, missing,
// booleans, arrays and objects have no usable text.
bool member_text(const Json::Value& object, const char* key, std::string& text) {
  const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
  if (member == nullptr || !(member->isString() || member->isNumeric())) return false;
  text = member->type() == Json::realValue ? shortest_text(member->asDouble()) : member->asString();
  return true;
}

}  // namespace

// The id is compared byte for byte: a trailing blank or zero byte does not match.
int KV7120PD9HX2::signal_switch(std::string_view id, Output out) {
  step = kv::kSignalSwitch;
  command_result = -1;
  OpenPort();
  if (const kv::SignalId* signal = find_signal(id, kv::kSignalSwitch)) {
    switch_unit(*kv::find_write_command(signal->acts_as), out, false);
  }
  return 0;
}

int KV7120PD9HX2::signal_set_value(std::string_view document, Output out) {
  step = kv::kSignalSetValue;
  command_result = -1;
  OpenPort();

  Json::Value root;
  bool parsed = false;
  try {
    parsed = kv::legacy_json::reader_parse(document.data(), document.data() + document.size(), root,
                                           true);
  } catch (const std::exception&) {
    parsed = false;  // e.g. a document nested too deeply
  }
  if (!parsed || !root.isObject()) return -1;

  std::string id;
  if (!member_text(root, "signal_id", id)) return 0;
  const kv::SignalId* signal = find_signal(id, kv::kSignalSetValue);
  if (signal == nullptr) return 0;

  std::string text;
  if (!member_text(root, "SetValue", text)) return 0;
  const std::optional<unsigned> tenths = kv::setting_tenths(text);
  if (!tenths) return -1;

  const kv::WriteCommand& command = *kv::find_write_command(signal->acts_as);
  return issue_write(command, command.address, static_cast<int>(*tenths), nullptr, 0, out, true);
}
