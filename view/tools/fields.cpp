/*
 * Prints the Markdown reference of the view by walking the same section tables, in the same order,
 * that `render` walks to write it. Each row becomes one table line, its last two cells derived
 * from the row's kind. The stamp's line and then the point list follow the rows.
 */
#include "view/tools/fields.h"

#include "view/kinds.h"
#include "view/sections.h"
#include "view/tools/point_list.h"

namespace kv::tools {
namespace {

using view::Kind;
using view::Row;

const char* width_name(view::Width width) {
  return width == view::Width::u8 ? "u8" : "u16le";
}

void print_source(std::ostream& out, const view::ModbusSource& source) {
  out << (source.table == Source::coils ? "coil " : "holding register ") << source.address;
}

void print_texts(std::ostream& out, const Row& row) {
  const view::KindRow& kind = view::kind_row(row.kind);
  // A number kind has a form instead of texts, so it must return before the text list is used.
  if (kind.number_form != nullptr) {
    out << kind.number_form;
    return;
  }
  // An alert kind tells only zero from nonzero: its second text stands for every other value.
  if (kind.raises_alert) {
    out << "0 \"" << kind.texts.items[0].text << "\", other \"" << kind.texts.items[1].text
        << "\"; also \"" << view::kAlertArrayLabel << "\": value ≠ 0";
    return;
  }
  const view::Texts texts = view::texts_of(row.kind, row.texts);
  // The index in the list is the field value: "开关机" gives 0 "关机", 1 "开机", and the closing "other"
  // entry follows the last comma.
  for (std::size_t value = 0; value < texts.count; ++value) {
    out << value << " \"" << texts.items[value].text << "\", ";
  }
  out << "other \"" << view::kInvalidText << "\"";
}

}  // namespace

void print_fields(std::ostream& out) {
  out << "# Fields of the data view\n\n"
         "Every member that a rebuild of the view writes, in write order (the output of\n"
         "`kvhost fields`). Offsets count from the first byte of the 657-byte record; a u16le\n"
         "field also uses the next byte. A label written more than once keeps its last value.\n\n"
         "| # | Section | Label | Offset | Width | Modbus source | Kind | Texts |\n"
         "|---|---|---|---|---|---|---|---|\n";
  int number = 0;
  for (const view::Section* section : view::kSectionsInWriteOrder) {
    for (const Row& row : *section) {
      out << "| " << ++number << " | " << section->name << " | \"" << row.label << "\" | "
          << row.offset << " | " << width_name(row.width) << " | ";
      print_source(out, row.source);
      out << " | `" << view::kind_row(row.kind).name << "` | ";
      print_texts(out, row);
      out << " |\n";
    }
  }
  // The stamp has no `Row`, so its line is put together here, with the next number because
  // `render` writes it last.
  out << "| " << ++number << " | " << view::kStatus.name << " | \"" << view::kUpdateTimeLabel
      << "\" | " << kStampOffset << ".." << kRecordSize - 1
      << " | 7 bytes | record stamp | text | year-month-day hour:minute:second |\n";
  print_points_markdown(out);
}

}  // namespace kv::tools
