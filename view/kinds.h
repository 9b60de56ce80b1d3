#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <jsoncpp/json/value.h>

namespace kv::view {

// How a field is read from the record: one coil byte, or one holding register, low byte first.
enum class Width : unsigned char { u8, u16le };

// How a field's value becomes its JSON value: each kind is one row of kKinds below.
enum class Kind : unsigned char {
  SwitchText,
  ContactText,
  ModeText,
  EnableText,
  OpenCloseText,
  Choice,
  AlarmText,
  Plain,
  Tenths,
  Hundredths,  // the last kind: kKindCount counts up to it
};
inline constexpr std::size_t kKindCount = static_cast<std::size_t>(Kind::Hundredths) + 1;

// A list of texts: value 0 shows the first, 1 the second, and so on.
struct Texts {
  const char* const* items = nullptr;
  std::size_t count = 0;

  constexpr Texts() = default;
  template <std::size_t N>
  constexpr Texts(const char* const (&list)[N]) : items(list), count(N) {}
};

// What one rebuild writes into: the view root and its "AlertArray" member, looked up once.
struct ViewTarget {
  Json::Value& root;
  Json::Value& alerts;
};

inline constexpr const char* kAlertArrayLabel = "AlertArray";
inline constexpr const char* kInvalidText = "无效值";

// Renders one value under `label`. `texts` are the kind's own, or a `Choice` row's.
using RenderValue = void (*)(unsigned value, Texts texts, const char* label, ViewTarget& view);

// The texts a row can show, each as Json::FastWriter writes it: quoted, non-ASCII escaped.
struct QuotedTexts {
  const std::string_view* items = nullptr;
  std::size_t count = 0;
  std::string_view invalid;  // kInvalidText, quoted
};

// Appends to `text` what Json::FastWriter writes for the value that the kind's RenderValue
// stores under the label (the "AlertArray" flag is the view text's own member).
using WriteValueText = void (*)(unsigned value, const QuotedTexts& texts, std::string& text);

namespace kind_render {
// Text kinds compare the whole value; a value without a text of its own shows kInvalidText.
void listed_text(unsigned value, Texts texts, const char* label, ViewTarget& view);
// The first text for 0, the second for every other value, and the "AlertArray" flag.
void alarm_text(unsigned value, Texts texts, const char* label, ViewTarget& view);
void plain(unsigned value, Texts texts, const char* label, ViewTarget& view);
void tenths(unsigned value, Texts texts, const char* label, ViewTarget& view);
void hundredths(unsigned value, Texts texts, const char* label, ViewTarget& view);
}  // namespace kind_render

namespace kind_text {
void listed_text(unsigned value, const QuotedTexts& texts, std::string& text);
void alarm_text(unsigned value, const QuotedTexts& texts, std::string& text);
void plain(unsigned value, const QuotedTexts& texts, std::string& text);
void tenths(unsigned value, const QuotedTexts& texts, std::string& text);
void hundredths(unsigned value, const QuotedTexts& texts, std::string& text);
}  // namespace kind_text

inline constexpr const char* kSwitchTexts[] = {"关", "开"};
inline constexpr const char* kContactTexts[] = {"闭合", "断开"};
inline constexpr const char* kModeTexts[] = {"自动", "手动"};
inline constexpr const char* kEnableTexts[] = {"禁用", "启用"};
inline constexpr const char* kOpenCloseTexts[] = {"关闭", "开启"};
inline constexpr const char* kAlarmTexts[] = {"正常", "告警"};

// One rendering kind.
//   kind          the row's own kind: kKinds[k] describes kind k
//   name          the kind's name in the field reference
//   texts         the fixed texts of a text kind; none for the numbers and for `Choice`, whose
//                 texts belong to each row
//   reads_u8      it renders a coil byte; reads_u16le: a register
//   number_form   how the field reference describes a number kind; nullptr for a text kind
//   raises_alert  it also writes the "AlertArray" flag
//   scale         a number kind's value in its unit is the field value times this; 1 for texts
//   render        the function that writes the value into the view
//   text          the function that writes the value's JSON text, for the view text written
//                 straight from the record
//   longest_number  the longest text `text` writes for any 16-bit value of a number kind;
//                 0 for a text kind, whose longest text is that of its texts
//   ties          two field values whose numbers are exact ties at the 17th significant digit
//                 (the widened float ends in a 5 just past it), the first one that rounding to
//                 even takes down, the second one it takes up: the once-per-process check of the
//                 view text against the host's writer shows them, so that a writer which rounds
//                 ties otherwise is found out. None ({0, 0}) for texts and for whole numbers.
struct TieValues {
  unsigned rounded_down;
  unsigned rounded_up;
};
struct KindRow {
  Kind kind;
  const char* name;
  Texts texts;
  bool reads_u8;
  bool reads_u16le;
  const char* number_form;
  bool raises_alert;
  double scale;
  RenderValue render;
  WriteValueText text;
  std::size_t longest_number;
  TieValues ties;
};

// clang-format off
inline constexpr KindRow kKinds[] = {
  // kind                 name             texts            u8     u16le  number_form     alert  scale render                    text                    longest_number  ties
  {Kind::SwitchText,    "SwitchText",    kSwitchTexts,    true,  true,  nullptr,        false, 1,    kind_render::listed_text, kind_text::listed_text, 0,  {0, 0}},
  {Kind::ContactText,   "ContactText",   kContactTexts,   true,  false, nullptr,        false, 1,    kind_render::listed_text, kind_text::listed_text, 0,  {0, 0}},
  {Kind::ModeText,      "ModeText",      kModeTexts,      true,  true,  nullptr,        false, 1,    kind_render::listed_text, kind_text::listed_text, 0,  {0, 0}},
  {Kind::EnableText,    "EnableText",    kEnableTexts,    false, true,  nullptr,        false, 1,    kind_render::listed_text, kind_text::listed_text, 0,  {0, 0}},
  {Kind::OpenCloseText, "OpenCloseText", kOpenCloseTexts, false, true,  nullptr,        false, 1,    kind_render::listed_text, kind_text::listed_text, 0,  {0, 0}},
  {Kind::Choice,        "Choice",        {},              true,  true,  nullptr,        false, 1,    kind_render::listed_text, kind_text::listed_text, 0,  {0, 0}},
  {Kind::AlarmText,     "AlarmText",     kAlarmTexts,     true,  true,  nullptr,        true,  1,    kind_render::alarm_text,  kind_text::alarm_text,  0,  {0, 0}},
  {Kind::Plain,         "Plain",         {},              false, true,  "number",       false, 1,    kind_render::plain,       kind_text::plain,       7,  {0, 0}},      // 65535.0
  {Kind::Tenths,        "Tenths",        {},              false, true,  "number ÷ 10",  false, 0.1,  kind_render::tenths,      kind_text::tenths,      19, {643, 642}},  // 0.10000000149011612; 64.3000030517578125, 64.1999969482421875
  {Kind::Hundredths,    "Hundredths",    {},              false, true,  "number ÷ 100", false, 0.01, kind_render::hundredths,  kind_text::hundredths,  21, {818, 807}},  // 0.0099999997764825821; 8.18000030517578125, 8.06999969482421875
};
// clang-format on

constexpr bool every_kind_has_its_row() {
  if (sizeof(kKinds) / sizeof(kKinds[0]) != kKindCount) return false;
  for (std::size_t i = 0; i < kKindCount; ++i) {
    const KindRow& row = kKinds[i];
    if (static_cast<std::size_t>(row.kind) != i) return false;
    // A kind describes its values by its texts or as a number; Choice rows bring their texts.
    const bool has_texts = row.texts.count > 0;
    const bool is_number = row.number_form != nullptr;
    if (row.kind == Kind::Choice ? (has_texts || is_number) : has_texts == is_number) return false;
    if (is_number != (row.longest_number > 0)) return false;
    // Whole numbers have no digits to round; every fraction kind brings its ties.
    const bool has_ties = row.ties.rounded_down != 0 && row.ties.rounded_up != 0;
    if (has_ties != (is_number && row.scale < 1)) return false;
    if (!row.reads_u8 && !row.reads_u16le) return false;
  }
  return true;
}
static_assert(every_kind_has_its_row(), "kKinds holds exactly one row per kind, in kind order");

constexpr const KindRow& kind_row(Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Renders `value` as `kind` under `label`; `row_texts` are used by `Choice` only.
inline void render_value(Kind kind, unsigned value, Texts row_texts, const char* label,
                         ViewTarget& view) {
  const KindRow& row = kind_row(kind);
  row.render(value, kind == Kind::Choice ? row_texts : row.texts, label, view);
}

}  // namespace kv::view
