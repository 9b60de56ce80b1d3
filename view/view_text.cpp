#include "view/view_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string_view>
#include <vector>

#include "view/json_number.h"
#include "view/kinds.h"
#include "view/legacy_json.h"
#include "view/render.h"
#include "view/row.h"
#include "view/sections.h"

namespace kv::view {
namespace {

// What follows a stretch of fixed text.
enum class Fill : unsigned char {
  row_value,    // the value of the last row that writes the member
  alert_flag,   // "true" or "false": the value of an alarm row is not 0
  update_time,  // the record's stamp, as "更新时间" shows it
  nothing,      // the end of the text
};

// A stretch of fixed text (the stretches follow each other in TextPlan::fixed) and what
// follows it: the field at `offset` of the record, for a row's value or an alarm's flag.
struct Piece {
  std::uint32_t fixed_length;
  std::uint16_t offset;
  Width width;
  Fill fill;
  WriteValueText text;
  const QuotedTexts* texts;
};

// One list of texts, quoted once.
struct QuotedList {
  std::vector<std::string> quoted;
  std::vector<std::string_view> views;
  QuotedTexts texts;
};

// The text of every record, as fixed stretches and the values between them; built once, from
// the section tables, the first time a text is written.
class TextPlan {
 public:
  TextPlan();
  std::string fixed;
  std::vector<Piece> pieces;
  std::size_t longest = 0;

 private:
  struct Member {
    Fill fill;
    const Row* row;  // for row_value and alert_flag
    bool alerts;     // the "AlertArray" object
  };

  const QuotedTexts& quoted_texts_of(const Row& row);
  using Members = std::map<std::string, Member>;
  void add_members(const Members& members, const Members& alerts);
  void add_piece(Fill fill, const Row* row);

  std::map<std::pair<const Text*, std::size_t>, QuotedList> lists;
  std::string invalid = quoted(kInvalidText);
  std::string pending;  // fixed text not yet in a piece

  static std::string quoted(const char* text) {
    std::string written = legacy_json::fast_write(Json::Value(text));
    written.pop_back();  // the writer's closing newline
    return written;
  }
  static std::size_t longest_value(const Row& row, const QuotedTexts& texts);
};

TextPlan::TextPlan() {
  // As the rebuild writes them: "AlertArray" first, then every row (a later write of a label
  // replaces the earlier one), the update time last.
  Members root;
  Members alerts;
  root[kAlertArrayLabel] = {Fill::nothing, nullptr, true};
  for (const Section* section : kSectionsInWriteOrder) {
    for (const Row& row : *section) {
      root[row.label] = {Fill::row_value, &row, false};
      if (kind_row(row.kind).raises_alert) alerts[row.label] = {Fill::alert_flag, &row, false};
    }
  }
  root[kUpdateTimeLabel] = {Fill::update_time, nullptr, false};
  add_members(root, alerts);
  pending += '\n';
  add_piece(Fill::nothing, nullptr);
  fixed.shrink_to_fit();
  pieces.shrink_to_fit();
  pending.shrink_to_fit();
}

void TextPlan::add_members(const Members& members, const Members& alerts) {
  pending += '{';
  bool first = true;
  for (const auto& [label, member] : members) {
    if (!first) pending += ',';
    first = false;
    pending += quoted(label.c_str());
    pending += ':';
    if (member.alerts) {
      add_members(alerts, {});
    } else {
      add_piece(member.fill, member.row);
    }
  }
  pending += '}';
}

void TextPlan::add_piece(Fill fill, const Row* row) {
  const QuotedTexts* texts = row != nullptr ? &quoted_texts_of(*row) : nullptr;
  pieces.push_back({static_cast<std::uint32_t>(pending.size()),
                    row != nullptr ? row->offset : std::uint16_t{0},
                    row != nullptr ? row->width : Width::u8, fill,
                    row != nullptr ? kind_row(row->kind).text : nullptr, texts});
  fixed += pending;
  longest += pending.size();
  pending.clear();
  switch (fill) {
    case Fill::row_value:
      longest += longest_value(*row, *texts);
      return;
    case Fill::alert_flag:
      longest += std::string_view("false").size();
      return;
    case Fill::update_time:
      longest += kUpdateTimeTextCapacity + 2;
      return;
    case Fill::nothing:
      return;
  }
}

const QuotedTexts& TextPlan::quoted_texts_of(const Row& row) {
  const Texts texts = texts_of(row.kind, row.texts);
  const auto [entry, first_use] = lists.try_emplace({texts.items, texts.count});
  QuotedList& list = entry->second;
  if (first_use) {
    for (std::size_t i = 0; i < texts.count; ++i)
      list.quoted.push_back(quoted(texts.items[i].text));
    list.views.assign(list.quoted.begin(), list.quoted.end());
    list.texts = {list.views.data(), list.views.size(), invalid};
  }
  return list.texts;
}

std::size_t TextPlan::longest_value(const Row& row, const QuotedTexts& texts) {
  const KindRow& kind = kind_row(row.kind);
  if (kind.longest_number > 0) return kind.longest_number;
  std::size_t longest = texts.invalid.size();
  for (std::size_t i = 0; i < texts.count; ++i) longest = std::max(longest, texts.items[i].size());
  return longest;
}

const TextPlan& text_plan() {
  static const TextPlan plan;
  return plan;
}

unsigned field_value(const Piece& piece, const KV7120PD9HX2_Data_t& record) {
  const unsigned char* field = record.bytes + piece.offset;
  return piece.width == Width::u8 ? field[0] : field[0] + 256u * field[1];
}

}  // namespace

std::size_t write_view_text(const KV7120PD9HX2_Data_t& record, char* out) {
  const TextPlan& plan = text_plan();
  const char* fixed = plan.fixed.data();
  char* at = out;
  for (const Piece& piece : plan.pieces) {
    std::memcpy(at, fixed, piece.fixed_length);
    at += piece.fixed_length;
    fixed += piece.fixed_length;
    switch (piece.fill) {
      case Fill::row_value:
        at = piece.text(field_value(piece, record), *piece.texts, at);
        break;
      case Fill::alert_flag:
        at = write_boolean(field_value(piece, record) != 0, at);
        break;
      case Fill::update_time:
        *at++ = '"';
        at += format_update_time(record, at);
        *at++ = '"';
        break;
      case Fill::nothing:
        break;
    }
  }
  return static_cast<std::size_t>(at - out);
}

void write_view_text(const KV7120PD9HX2_Data_t& record, std::string& text) {
  text.resize(longest_view_text());
  text.resize(write_view_text(record, text.data()));
}

std::size_t longest_view_text() {
  return text_plan().longest;
}

std::vector<KV7120PD9HX2_Data_t> writer_probe_records() {
  std::vector<KV7120PD9HX2_Data_t> records;
  // Zero everywhere; then 231 in every register at an even offset (23.100000381469727 as
  // tenths) and 59136 at an odd one, every coil byte 0xE7 or 0.
  for (const unsigned char even_byte : {0x00, 0xE7}) {
    KV7120PD9HX2_Data_t& record = records.emplace_back();
    for (std::size_t i = 0; i < kRecordSize; i += 2) record.bytes[i] = even_byte;
  }
  // Every field of a fraction kind at the tie that rounding to even takes down, then at the
  // one it takes up.
  for (const bool up : {false, true}) {
    KV7120PD9HX2_Data_t& record = records.emplace_back();
    for (const Section* section : kSectionsInWriteOrder) {
      for (const Row& row : *section) {
        const TieValues ties = kind_row(row.kind).ties;
        const unsigned value = up ? ties.rounded_up : ties.rounded_down;
        if (value == 0) continue;
        record.bytes[row.offset] = static_cast<unsigned char>(value & 0xFF);
        record.bytes[row.offset + 1] = static_cast<unsigned char>(value >> 8);
      }
    }
  }
  return records;
}

bool view_text_agrees_with_writer() {
  static const bool agrees = [] {
    std::string text;
    for (const KV7120PD9HX2_Data_t& record : writer_probe_records()) {
      Json::Value view;
      render(record, view);
      write_view_text(record, text);
      if (text != legacy_json::fast_write(view)) return false;
    }
    return true;
  }();
  return agrees;
}

}  // namespace kv::view
