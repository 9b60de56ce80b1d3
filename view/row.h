#pragma once

#include <cstddef>

#include "record/poll_chain.h"
#include "record/record.h"
#include "view/kinds.h"

namespace kv::view {

// The coil or holding register that fills a field, as the unit numbers it.
struct ModbusSource {
  Source table;
  unsigned short address;
};

constexpr ModbusSource coil(unsigned short address) {
  return {Source::coils, address};
}
constexpr ModbusSource holding_register(unsigned short address) {
  return {Source::registers, address};
}

// One field of the view.
//   label   the JSON member name, UTF-8, exactly as the unit's documentation writes it
//   offset  absolute offset of the field's first byte in the record
//   width   u8 (a coil byte) or u16le (a register, the next byte holds its high half)
//   source  the coil or holding register the polling cycle copied there
//   kind    the rendering kind; `texts` is used by `Choice` only
struct Row {
  const char* label;
  unsigned short offset;
  Width width;
  ModbusSource source;
  Kind kind;
  Texts texts = {};
};

// A stretch of the record, [begin, end).
struct Span {
  std::size_t begin;
  std::size_t end;
};

inline constexpr Span kNoSettings{0, 0};

constexpr bool holds(Span span, std::size_t offset) {
  return offset >= span.begin && offset < span.end;
}

// One section of the view: its name, the record bytes its blocks cover, those of them that hold
// the unit's settings (the values an operator sets, as opposed to readings and states), and
// its rows in write order.
struct Section {
  const char* name;
  Span span;
  Span settings;
  const Row* rows;
  std::size_t row_count;

  constexpr const Row* begin() const { return rows; }
  constexpr const Row* end() const { return rows + row_count; }
};

constexpr std::size_t width_bytes(Width width) {
  return width == Width::u8 ? 1 : 2;
}

// Reads the row's field from the record.
inline unsigned field_value(const Row& row, const KV7120PD9HX2_Data_t& record) {
  const unsigned char* field = record.bytes + row.offset;
  return row.width == Width::u8 ? field[0] : field[0] + 256u * field[1];
}

// Short names for writing the section tables.
namespace table_terms {
inline constexpr Width u8 = Width::u8;
inline constexpr Width u16le = Width::u16le;
inline constexpr Kind SwitchText = Kind::SwitchText;
inline constexpr Kind ContactText = Kind::ContactText;
inline constexpr Kind ModeText = Kind::ModeText;
inline constexpr Kind EnableText = Kind::EnableText;
inline constexpr Kind OpenCloseText = Kind::OpenCloseText;
inline constexpr Kind Choice = Kind::Choice;
inline constexpr Kind AlarmText = Kind::AlarmText;
inline constexpr Kind Plain = Kind::Plain;
inline constexpr Kind Tenths = Kind::Tenths;
inline constexpr Kind Hundredths = Kind::Hundredths;
}  // namespace table_terms

// Compile-time checks of the section tables.

constexpr bool kind_reads(Kind kind, Width width) {
  const KindRow& row = kind_row(kind);
  return width == Width::u8 ? row.reads_u8 : row.reads_u16le;
}

// The row's offset lies in the polled block of its source, at its source's place, and the
// width matches the block: a coil byte, or a whole register inside the block.
constexpr bool row_matches_poll_chain(const Row& row) {
  for (const PollBlock& block : kPollChain) {
    if (row.offset < block.offset || row.offset >= block.offset + block.bytes()) continue;
    const std::size_t step = block.source == Source::coils ? 1 : 2;
    const std::size_t inside = row.offset - block.offset;
    return block.source == row.source.table && width_bytes(row.width) == step &&
           inside % step == 0 && row.source.address == block.first + inside / step;
  }
  return false;
}

constexpr bool row_is_sound(const Row& row) {
  const bool texts_fit = row.kind == Kind::Choice
                             ? row.texts.count > 0 && texts_are_sound(row.texts, true)
                             : row.texts.count == 0;
  return row.label != nullptr && row.label[0] != '\0' && row.offset >= kBlocksBegin &&
         row.offset + width_bytes(row.width) <= kBlocksEnd && kind_reads(row.kind, row.width) &&
         texts_fit && row_matches_poll_chain(row);
}

// Every row of rows[first, last) is sound and lies inside `span`.
template <std::size_t N>
constexpr bool rows_within(const Row (&rows)[N], Span span, std::size_t first = 0,
                           std::size_t last = N) {
  for (std::size_t i = first; i < last; ++i) {
    const Row& row = rows[i];
    if (!row_is_sound(row) || row.offset < span.begin ||
        row.offset + width_bytes(row.width) > span.end) {
      return false;
    }
  }
  return first <= last && last <= N;
}

template <std::size_t N>
constexpr std::size_t count_of(const Row (&)[N]) {
  return N;
}

}  // namespace kv::view
