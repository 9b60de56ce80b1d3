#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <jsoncpp/json/value.h>

#include "view/text_checks.h"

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

// A text the unit shows, exactly as it shows it, and the English word that stands for it where
// the unit's own texts do not fit (state words of outputs, the field reference): lower-case
// ASCII, words joined by "_".
struct Text {
  const char* text;
  const char* english;
};

// A list of texts: value 0 shows the first, 1 the second, and so on.
struct Texts {
  const Text* items = nullptr;
  std::size_t count = 0;

  constexpr Texts() = default;
  template <std::size_t N>
  constexpr Texts(const Text (&list)[N]) : items(list), count(N) {}
};

// What one rebuild writes into: the view root and its "AlertArray" member, looked up once.
struct ViewTarget {
  Json::Value& root;
  Json::Value& alerts;
};

inline constexpr const char* kAlertArrayLabel = "AlertArray";
// What a text kind shows for a value without a text of its own.
inline constexpr Text kInvalid{"无效值", "invalid"};
inline constexpr const char* kInvalidText = kInvalid.text;

// Renders one value under `label`. `texts` are the kind's own, or a `Choice` row's. `label` is
// a text of static storage (a row's label): the view names its member by it, without a copy.
using RenderValue = void (*)(unsigned value, Texts texts, const char* label, ViewTarget& view);

// The texts a row can show, each as Json::FastWriter writes it: quoted, non-ASCII escaped.
struct QuotedTexts {
  const std::string_view* items = nullptr;
  std::size_t count = 0;
  std::string_view invalid;  // kInvalidText, quoted
};

// Writes at `out` what Json::FastWriter writes for the value that the kind's RenderValue stores
// under the label (the "AlertArray" flag is the view text's own member) and returns its end;
// `out` has room for the longest (kJsonNumberCapacity for a number kind).
using WriteValueText = char* (*)(unsigned value, const QuotedTexts& texts, char* out);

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
char* listed_text(unsigned value, const QuotedTexts& texts, char* out);
char* alarm_text(unsigned value, const QuotedTexts& texts, char* out);
char* plain(unsigned value, const QuotedTexts& texts, char* out);
char* tenths(unsigned value, const QuotedTexts& texts, char* out);
char* hundredths(unsigned value, const QuotedTexts& texts, char* out);
}  // namespace kind_text

inline constexpr Text kSwitchTexts[] = {{"关", "off"}, {"开", "on"}};
inline constexpr Text kContactTexts[] = {{"闭合", "closed"}, {"断开", "open"}};
inline constexpr Text kModeTexts[] = {{"自动", "automatic"}, {"手动", "manual"}};
inline constexpr Text kEnableTexts[] = {{"禁用", "disabled"}, {"启用", "enabled"}};
inline constexpr Text kOpenCloseTexts[] = {{"关闭", "off"}, {"开启", "on"}};
inline constexpr Text kAlarmTexts[] = {{"正常", "normal"}, {"告警", "alarm"}};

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

// Every text of the list is there and has its English word, none twice in the list, nor the
// word of kInvalid where values without a text show it.
constexpr bool texts_are_sound(Texts texts, bool shows_invalid) {
  for (std::size_t i = 0; i < texts.count; ++i) {
    const Text& text = texts.items[i];
    if (text.text == nullptr || text.text[0] == '\0' || !is_snake_case(text.english)) return false;
    if (shows_invalid && same_text(text.english, kInvalid.english)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (same_text(texts.items[j].english, text.english)) return false;
    }
  }
  return true;
}
static_assert(kInvalid.text[0] != '\0' && is_snake_case(kInvalid.english),
              "the invalid text has its English word");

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
    if (!texts_are_sound(row.texts, !row.raises_alert)) return false;
  }
  return true;
}
static_assert(every_kind_has_its_row(),
              "kKinds holds exactly one row per kind, in kind order, each text with its English "
              "word");

constexpr const KindRow& kind_row(Kind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// Whether values without a text of their own show kInvalid: every text kind but the alarms,
// which show their second text for every value but 0.
constexpr bool shows_invalid(Kind kind) {
  const KindRow& row = kind_row(kind);
  return row.number_form == nullptr && !row.raises_alert;
}

// The texts a field of `kind` shows: the kind's own, or a `Choice` row's.
constexpr Texts texts_of(Kind kind, Texts row_texts) {
  return kind == Kind::Choice ? row_texts : kind_row(kind).texts;
}

// The text a field of a text kind shows for `value`, as the kind's render function writes it.
constexpr const Text& shown_text(Kind kind, Texts row_texts, unsigned value) {
  const Texts texts = texts_of(kind, row_texts);
  if (kind_row(kind).raises_alert) return texts.items[value != 0];
  return value < texts.count ? texts.items[value] : kInvalid;
}

// Renders `value` as `kind` under `label`; `row_texts` are used by `Choice` only.
inline void render_value(Kind kind, unsigned value, Texts row_texts, const char* label,
                         ViewTarget& view) {
  kind_row(kind).render(value, texts_of(kind, row_texts), label, view);
}

}  // namespace kv::view
