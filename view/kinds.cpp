#include "view/kinds.h"

#include <cstring>

namespace kv::view {
namespace {

constexpr const char* kSwitchTexts[] = {"关", "开"};
constexpr const char* kContactTexts[] = {"闭合", "断开"};
constexpr const char* kModeTexts[] = {"自动", "手动"};
constexpr const char* kEnableTexts[] = {"禁用", "启用"};
constexpr const char* kOpenCloseTexts[] = {"关闭", "开启"};
constexpr const char* kAlarmTexts[] = {"正常", "告警"};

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

void write_listed_text(unsigned value, Texts texts, const char* label, ViewTarget& view) {
  write_text(label, value < texts.count ? texts.items[value] : kInvalidText, view);
}

}  // namespace

namespace kind {

void SwitchText(unsigned value, const char* label, ViewTarget& view) {
  write_listed_text(value, kSwitchTexts, label, view);
}

void ContactText(unsigned value, const char* label, ViewTarget& view) {
  write_listed_text(value, kContactTexts, label, view);
}

void ModeText(unsigned value, const char* label, ViewTarget& view) {
  write_listed_text(value, kModeTexts, label, view);
}

void EnableText(unsigned value, const char* label, ViewTarget& view) {
  write_listed_text(value, kEnableTexts, label, view);
}

void OpenCloseText(unsigned value, const char* label, ViewTarget& view) {
  write_listed_text(value, kOpenCloseTexts, label, view);
}

void Choice(unsigned value, Texts texts, const char* label, ViewTarget& view) {
  write_listed_text(value, texts, label, view);
}

void AlarmText(unsigned value, const char* label, ViewTarget& view) {
  write_text(label, kAlarmTexts[value != 0], view);
  view.alerts[label] = value != 0;
}

// Numbers are single precision, widened to double: every 16-bit value is exact as a float,
// and the quotient is rounded to float before it is widened.
void Plain(unsigned value, const char* label, ViewTarget& view) {
  write_number(label, static_cast<float>(value), view);
}

void Tenths(unsigned value, const char* label, ViewTarget& view) {
  write_number(label, static_cast<float>(value) / 10.0f, view);
}

void Hundredths(unsigned value, const char* label, ViewTarget& view) {
  write_number(label, static_cast<float>(value) / 100.0f, view);
}

}  // namespace kind

Texts kind_texts(Kind kind) {
  switch (kind) {
    case Kind::SwitchText:
      return kSwitchTexts;
    case Kind::ContactText:
      return kContactTexts;
    case Kind::ModeText:
      return kModeTexts;
    case Kind::EnableText:
      return kEnableTexts;
    case Kind::OpenCloseText:
      return kOpenCloseTexts;
    case Kind::AlarmText:
      return kAlarmTexts;
    case Kind::Choice:
    case Kind::Plain:
    case Kind::Tenths:
    case Kind::Hundredths:
      return {};
  }
  return {};
}

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::SwitchText:
      return "SwitchText";
    case Kind::ContactText:
      return "ContactText";
    case Kind::ModeText:
      return "ModeText";
    case Kind::EnableText:
      return "EnableText";
    case Kind::OpenCloseText:
      return "OpenCloseText";
    case Kind::Choice:
      return "Choice";
    case Kind::AlarmText:
      return "AlarmText";
    case Kind::Plain:
      return "Plain";
    case Kind::Tenths:
      return "Tenths";
    case Kind::Hundredths:
      return "Hundredths";
  }
  return "?";
}

unsigned field_value(const Row& row, const KV7120PD9HX2_Data_t& record) {
  const unsigned char* field = record.bytes + row.offset;
  return row.width == Width::u8 ? field[0] : field[0] + 256u * field[1];
}

void render_row(const Row& row, const KV7120PD9HX2_Data_t& record, ViewTarget& view) {
  const unsigned value = field_value(row, record);
  switch (row.kind) {
    case Kind::SwitchText:
      return kind::SwitchText(value, row.label, view);
    case Kind::ContactText:
      return kind::ContactText(value, row.label, view);
    case Kind::ModeText:
      return kind::ModeText(value, row.label, view);
    case Kind::EnableText:
      return kind::EnableText(value, row.label, view);
    case Kind::OpenCloseText:
      return kind::OpenCloseText(value, row.label, view);
    case Kind::Choice:
      return kind::Choice(value, row.texts, row.label, view);
    case Kind::AlarmText:
      return kind::AlarmText(value, row.label, view);
    case Kind::Plain:
      return kind::Plain(value, row.label, view);
    case Kind::Tenths:
      return kind::Tenths(value, row.label, view);
    case Kind::Hundredths:
      return kind::Hundredths(value, row.label, view);
  }
}

}  // namespace kv::view
