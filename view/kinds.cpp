#include "view/kinds.h"

#include <cstring>

#include "view/json_number.h"

namespace kv::view {
namespace {

// Numbers are single precision, widened to double: every 16-bit value is exact as a float,
// and the quotient is rounded to float before it is widened.
double plain_number(unsigned value) {
  return static_cast<double>(static_cast<float>(value));
}
// Dividing in double would give other digits: 643 has to become 64.3000030517578125, the float
// nearest to 64.3.
double tenths_number(unsigned value) {
  return static_cast<double>(static_cast<float>(value) / 10.0f);
}
double hundredths_number(unsigned value) {
  return static_cast<double>(static_cast<float>(value) / 100.0f);
}

// A slot just created is null and one may hold a number; getString refuses both, so the text is
// then stored.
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

void write_number(const char* label, double number, ViewTarget& view) {
  view.root[label] = number;
}

char* write_quoted(std::string_view quoted, char* out) {
  std::memcpy(out, quoted.data(), quoted.size());
  return out + quoted.size();
}

char* write_number_text(double number, char* out) {
  return out + write_json_number(number, out);
}

}  // namespace

namespace kind_render {

// Compares the whole value: with two texts, 2 and 256 both show kInvalid.
void listed_text(unsigned value, Texts texts, const char* label, ViewTarget& view) {
  write_text(label, value < texts.count ? texts.items[value].text : kInvalid.text, view);
}

void alarm_text(unsigned value, Texts texts, const char* label, ViewTarget& view) {
  write_text(label, texts.items[value != 0].text, view);
  // Written for 0 too, otherwise a cleared alarm would keep its old true flag.
  view.alerts[label] = value != 0;
}

void plain(unsigned value, Texts, const char* label, ViewTarget& view) {
  write_number(label, plain_number(value), view);
}

void tenths(unsigned value, Texts, const char* label, ViewTarget& view) {
  write_number(label, tenths_number(value), view);
}

void hundredths(unsigned value, Texts, const char* label, ViewTarget& view) {
  write_number(label, hundredths_number(value), view);
}

}  // namespace kind_render

namespace kind_text {

char* listed_text(unsigned value, const QuotedTexts& texts, char* out) {
  return write_quoted(value < texts.count ? texts.items[value] : texts.invalid, out);
}

char* alarm_text(unsigned value, const QuotedTexts& texts, char* out) {
  return write_quoted(texts.items[value != 0], out);
}

char* plain(unsigned value, const QuotedTexts&, char* out) {
  return write_number_text(plain_number(value), out);
}

char* tenths(unsigned value, const QuotedTexts&, char* out) {
  return write_number_text(tenths_number(value), out);
}

char* hundredths(unsigned value, const QuotedTexts&, char* out) {
  return write_number_text(hundredths_number(value), out);
}

}  // namespace kind_text
}  // namespace kv::view
