#include "view/kinds.h"

#include <cstring>

namespace kv::view::kind_render {
namespace {

bool holds_text(const Json::Value& slot, const char* text) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!slot.getString(&begin, &end)) return false;
  const auto length = static_cast<std::size_t>(end - begin);
  return std::strlen(text) == length && std::memcmp(begin, text, length) == 0;
}

// Most texts are the same from one cycle to the next; keeping the stored copy then saves
// allocating a new one.
void write_text(const char* label, const char* text, ViewTarget& view) {
  Json::Value& slot = view.root[label];
  if (!holds_text(slot, text)) slot = text;
}

void write_number(const char* label, float number, ViewTarget& view) {
  view.root[label] = static_cast<double>(number);
}

}  // namespace

void listed_text(unsigned value, Texts texts, const char* label, ViewTarget& view) {
  write_text(label, value < texts.count ? texts.items[value] : kInvalidText, view);
}

void alarm_text(unsigned value, Texts texts, const char* label, ViewTarget& view) {
  write_text(label, texts.items[value != 0], view);
  view.alerts[label] = value != 0;
}

// Numbers are single precision, widened to double: every 16-bit value is exact as a float,
// and the quotient is rounded to float before it is widened.
void plain(unsigned value, Texts, const char* label, ViewTarget& view) {
  write_number(label, static_cast<float>(value), view);
}

void tenths(unsigned value, Texts, const char* label, ViewTarget& view) {
  write_number(label, static_cast<float>(value) / 10.0f, view);
}

void hundredths(unsigned value, Texts, const char* label, ViewTarget& view) {
  write_number(label, static_cast<float>(value) / 100.0f, view);
}

}  // namespace kv::view::kind_render
