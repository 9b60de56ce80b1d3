#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "view/points.h"

namespace kv::tools {

enum class ListFormat { markdown, csv, json };

// "markdown", "csv" or "json"; nothing for any other name.
std::optional<ListFormat> list_format(std::string_view name);

// The name under which a point's kind is listed; "text" for the update time.
const char* point_kind_name(const view::Point& point);
// "coil N", "holding register N" or "record stamp".
std::string point_source_text(const view::Point& point);
// "0 off, 1 on, other invalid": the English states of a text point by the field values that
// show them (its codes, as the line protocol and the metrics give them); empty for a number.
std::string states_by_value(const view::Point& point);

// `kvhost fields --format csv|json`: the point list, one row or object per point, with the
// columns key, label, gloss, section, unit, kind, scale, source, alarm, numeric, setting,
// states (a text point's English states: separated by blanks in the CSV, a list in JSON). The
// CSV is RFC 4180: a header row, every text quoted, lines ended by CRLF.
void print_points_csv(std::ostream& out);
void print_points_json(std::ostream& out);
// The point list as the Markdown table that follows the field reference.
void print_points_markdown(std::ostream& out);

}  // namespace kv::tools
