/*
 * Turns the point table into CSV, JSON or Markdown text on the caller's stream. Each printer walks
 * the table once in its stored order and takes a point's kind and source from the same two
 * functions, so these read alike in the three formats. CSV and JSON give the English states as
 * bare words, while Markdown pairs each with the field value that shows it. Nothing is kept
 * between calls.
 */
#include "view/tools/point_list.h"

#include <jsoncpp/json/value.h>
#include <jsoncpp/json/writer.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kv::tools {
namespace {

using view::kPointCount;
using view::kPoints;
using view::Point;

// Doubles each quote inside the text and wraps the whole in quotes, so a comma or line break stays
// within its field: a"b becomes "a""b".
std::string csv_text(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// The exact comparisons match scales set from these same literals and give their short form;
// std::to_string alone would write 0.1 as 0.100000.
std::string scale_text(double scale) {
  if (scale == 1.0) return "1";
  if (scale == 0.1) return "0.1";
  if (scale == 0.01) return "0.01";
  return std::to_string(scale);
}

const char* yes_no(bool value) {
  return value ? "true" : "false";
}

std::string joined(const std::vector<std::string_view>& words, std::string_view separator) {
  std::string text;
  for (const std::string_view word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

}  // namespace

std::string states_by_value(const Point& point) {
  const std::vector<std::string_view> states = view::english_states(point);
  const bool alarm = view::kind_row(point.kind).raises_alert;
  // For an alarm or a kind that shows invalid, the last state stands for every value without a
  // state of its own: three states get the labels 0, 1 and other. Zero means no such state, so all
  // are numbered. An empty list wraps the subtraction, but then the loop never runs.
  const std::size_t other = alarm || view::shows_invalid(point.kind) ? states.size() - 1 : 0;
  std::string text;
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (i > 0) text += ", ";
    text += (i == other && other > 0 ? std::string("other") : std::to_string(i)) + ' ';
    text += states[i];
  }
  return text;
}

std::optional<ListFormat> list_format(std::string_view name) {
  if (name == "markdown") return ListFormat::markdown;
  if (name == "csv") return ListFormat::csv;
  if (name == "json") return ListFormat::json;
  return std::nullopt;
}

const char* point_kind_name(const Point& point) {
  // The stamp is tested first, so its point never reaches the kind table.
  return point.source.table == Source::stamp ? "text" : view::kind_row(point.kind).name;
}

std::string point_source_text(const Point& point) {
  switch (point.source.table) {
    case Source::coils:
      return "coil " + std::to_string(point.source.address);
    case Source::registers:
      return "holding register " + std::to_string(point.source.address);
    case Source::stamp:
      return "record stamp";
  }
  return "";
}

void print_points_csv(std::ostream& out) {
  out << "key,label,gloss,section,unit,kind,scale,source,alarm,numeric,setting,states\r\n";
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const Point& point = kPoints[i];
    // Key, kind and scale go out unquoted, so they must hold no comma, quote or line break.
    out << point.key << ',' << csv_text(point.label) << ',' << csv_text(point.gloss) << ','
        << csv_text(point.section) << ',' << csv_text(point.unit) << ',' << point_kind_name(point)
        << ',' << scale_text(point.scale) << ',' << csv_text(point_source_text(point)) << ','
        << yes_no(point.alarm) << ',' << yes_no(point.numeric) << ',' << yes_no(point.setting)
        << ',' << csv_text(joined(view::english_states(point), " ")) << "\r\n";
  }
}

void print_points_json(std::ostream& out) {
  Json::Value list(Json::arrayValue);
  for (std::size_t i = 0; i < kPointCount; ++i) {
    const Point& point = kPoints[i];
    Json::Value item(Json::objectValue);
    item["key"] = point.key;
    item["label"] = point.label;
    item["gloss"] = point.gloss;
    item["section"] = point.section;
    item["unit"] = point.unit;
    item["kind"] = point_kind_name(point);
    item["scale"] = point.scale;
    item["source"] = point_source_text(point);
    item["alarm"] = point.alarm;
    item["numeric"] = point.numeric;
    item["setting"] = point.setting;
    // Starting from an empty array makes a point without states print [] instead of null. The
    // reference points into item, so the states must be appended before item is copied into the
    // list.
    Json::Value& states = item["states"] = Json::Value(Json::arrayValue);
    for (const std::string_view state : view::english_states(point)) {
      // A string_view need not end in a null character, so the value is built from its two ends.
      states.append(Json::Value(state.data(), state.data() + state.size()));
    }
    list.append(item);
  }
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "  ";
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  writer->write(list, &out);
  out << '\n';
}

void print_points_markdown(std::ostream& out) {
  out << "\n## Points\n\n"
         "Every label once, under the ASCII key that MQTT, the metrics and line protocol use\n"
         "(`kvhost fields --format csv` or `--format json` print the same list). Kind and source\n"
         "are those of the label's last write; numbers are given in the unit, the scale "
         "applied.\n"
         "Setting: the value is one of the unit's settings, not a reading. States: a text\n"
         "point's values as English words, by the field value that shows each.\n\n"
         "| Key | Label | Gloss | Unit | Kind | Scale | Source | Alarm | Setting | States |\n"
         "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Point& point : kPoints) {
    // Cells are written without escaping, so a pipe or line break in a label, gloss or state would
    // split the row.
    out << "| `" << point.key << "` | \"" << point.label << "\" | " << point.gloss << " | "
        << point.unit << " | " << point_kind_name(point) << " | " << scale_text(point.scale)
        << " | " << point_source_text(point) << " | " << (point.alarm ? "yes" : "") << " | "
        << (point.setting ? "yes" : "") << " | " << states_by_value(point) << " |\n";
  }
}

}  // namespace kv::tools
