#pragma once

#include <jsoncpp/json/value.h>

#include "record/record.h"
#include "view/kinds.h"
#include "view/row.h"

namespace kv::view {

// Writes every section of the view for `record` into `view`, in the fixed section order,
// ending with "更新时间" from the record's own stamp. The view is not cleared first: each
// rebuild writes the same members, and a label written twice keeps its last value.
void render(const KV7120PD9HX2_Data_t& record, Json::Value& view);

// Renders one row of a section.
inline void render_row(const Row& row, const KV7120PD9HX2_Data_t& record, ViewTarget& view) {
  render_value(row.kind, field_value(row, record), row.texts, row.label, view);
}

}  // namespace kv::view
