#pragma once

#include <jsoncpp/json/value.h>

#include "device/record.h"
#include "view/row.h"

namespace kv::view {

// What one rebuild writes into: the view root and its "AlertArray" member, looked up once.
struct ViewTarget {
  Json::Value& root;
  Json::Value& alerts;
};

inline constexpr const char* kAlertArrayLabel = "AlertArray";
inline constexpr const char* kInvalidText = "无效值";

// One function per rendering kind. Text kinds compare the whole value; a value without a
// text of its own shows kInvalidText (AlarmText has a text for every value).
namespace kind {
void SwitchText(unsigned value, const char* label, ViewTarget& view);
void ContactText(unsigned value, const char* label, ViewTarget& view);
void ModeText(unsigned value, const char* label, ViewTarget& view);
void EnableText(unsigned value, const char* label, ViewTarget& view);
void OpenCloseText(unsigned value, const char* label, ViewTarget& view);
void Choice(unsigned value, Texts texts, const char* label, ViewTarget& view);
void AlarmText(unsigned value, const char* label, ViewTarget& view);
void Plain(unsigned value, const char* label, ViewTarget& view);
void Tenths(unsigned value, const char* label, ViewTarget& view);
void Hundredths(unsigned value, const char* label, ViewTarget& view);
}  // namespace kind

// The fixed texts of a text kind (value 0, 1, ... in order); none for the number kinds, and
// for `Choice`, whose texts belong to each row.
Texts kind_texts(Kind kind);
const char* kind_name(Kind kind);

// Reads the row's field from the record.
unsigned field_value(const Row& row, const KV7120PD9HX2_Data_t& record);

// Renders one row of a section.
void render_row(const Row& row, const KV7120PD9HX2_Data_t& record, ViewTarget& view);

}  // namespace kv::view
