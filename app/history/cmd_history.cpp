
/*
 * Prints what a history database holds: its records, their roll-ups per minute or hour, or a
 * summary of the units. run_history converts the options, opens the database and takes one of
 * three ways: --summary goes first, then --every, and otherwise the records. Each record row is
 * decoded, turned into a line of the chosen format and added to a batch. Rows that do not decode
 * are counted and skipped without changing the exit code; a read error or a failed output gives 1.
 */
#include <jsoncpp/json/writer.h>

#include "app/base/setup_error.h"
#include "app/base/subcommand.h"
#include "app/base/time_text.h"
#include "app/history/bucket_table.h"
#include "app/history/history_range.h"
#include "app/history/history_tools.h"
#include "app/history/line_batch.h"
#include "app/history/point_columns.h"
#include "app/store/store_time.h"
#include "view/legacy_json.h"
#include "view/render.h"
#include "view/view_text.h"

namespace kv::app {
namespace {

// kvhost history FILE.db: the stored records as a table, or a summary of the units.
struct HistoryOptions {
  std::string file;
  RangeOptions range;
  std::vector<std::string> points;
  std::string format = "csv";
  // Empty means one line per record; run_history branches on that.
  std::string every;  // "1m" or "1h": the roll-ups instead of the records
  bool summary = false;
};

enum class HistoryFormat { csv, ndjson, view };

struct HistoryFormatName {
  const char* name;
  HistoryFormat format;
};

// These names must match the list that --format is checked against in add_history_options.
constexpr HistoryFormatName kHistoryFormats[] = {
    {"csv", HistoryFormat::csv},
    {"ndjson", HistoryFormat::ndjson},
    {"view", HistoryFormat::view},
};

HistoryFormat format_named(const std::string& name) {
  for (const HistoryFormatName& row : kHistoryFormats) {
    if (name == row.name) return row.format;
  }
  // The option check lets only the names of the table through, so a parsed command line does not
  // get here.
  return HistoryFormat::csv;
}

// Numbers go out bare in both formats; only texts need quoting. Each format other than csv gets
// JSON quoting, so a text a"b becomes "a\"b". Records shown as a view do not pass through here.
std::string value_text(const view::PointValue& value, HistoryFormat format) {
  if (value.is_number) return number_text(value.number);
  return format == HistoryFormat::csv ? csv_field(value.text)
                                      : Json::valueToQuotedString(value.text.c_str());
}

// Walks the points in the same order as csv_line, which is what keeps each value under its key.
std::string csv_header(const std::vector<const view::Point*>& points) {
  std::string header = "time,unit";
  for (const view::Point* point : points) header += std::string(",") + point->key;
  return header;
}

std::string csv_line(const HistoryRow& row, const DeviceModel::Record& record,
                     const std::vector<const view::Point*>& points) {
  std::string line = local_time_text(row.time) + "," + csv_field(row.unit);
  for (const view::Point* point : points) {
    line += "," + value_text(view::point_value(*point, record), HistoryFormat::csv);
  }
  return line;
}

// Put together by hand, which keeps the keys in the order of `points`; a Json::Value would give
// them back sorted by name. The slave number appears in this format but not in the CSV.
std::string ndjson_line(const HistoryRow& row, const DeviceModel::Record& record,
                        const std::vector<const view::Point*>& points) {
  std::string line = "{\"time\":\"" + local_time_text(row.time) +
                     "\",\"unit\":" + Json::valueToQuotedString(row.unit.c_str()) +
                     ",\"slave\":" + std::to_string(row.slave);
  for (const view::Point* point : points) {
    line += std::string(",\"") + point->key +
            "\":" + value_text(view::point_value(*point, record), HistoryFormat::ndjson);
  }
  return line + "}";
}

// The text of code 801, written straight from the record as the plug-in does; through the
// view and jsoncpp's writer when the running jsoncpp writes it otherwise.
std::string_view view_line(const DeviceModel::Record& record, std::string& text) {
  // A local static: the comparison with jsoncpp's writer runs at the first call, and its result
  // holds for the rest of the process.
  static const bool straight = view::view_text_agrees_with_writer();
  if (straight) {
    view::write_view_text(record, text);
  } else {
    Json::Value view;
    view::render(record, view);
    text = legacy_json::fast_write(view);
  }
  // The result points into `text`, so it is valid only until `text` is changed or destroyed; the
  // next call with the same buffer overwrites it.
  std::string_view line(text);
  // Takes off at most one line break, as the caller adds whole lines without one. The test for
  // empty comes first because back() on an empty view is undefined.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

// Collects all units before writing, so a read error leaves the output without even a header. The
// lines go straight to the output rather than through a batch.
int print_summary(HistoryReader& reader, ProgramOutput& out) {
  std::vector<UnitSummary> units;
  if (std::optional<std::string> error = reader.summary(units)) {
    Log().error(*error);
    return 1;
  }
  if (!out.line("unit,first,last,records")) return 1;
  for (const UnitSummary& unit : units) {
    if (!out.line(csv_field(unit.unit) + "," + local_time_text(unit.first) + "," +
                  local_time_text(unit.last) + "," + std::to_string(unit.count))) {
      return 1;
    }
  }
  return 0;
}

// The checked values and the code that reads them belong together: a new format also needs a row
// in kHistoryFormats, and a new --every value a case in print_buckets, where anything but "1m" is
// taken as hours.
void add_history_options(CLI::App& history, HistoryOptions& options) {
  history.add_option("FILE", options.file, "the history database (--history FILE.db of poll)")
      ->required();
  history.add_option("--unit", options.range.unit,
                     "only this unit's records (default: every unit)");
  history.add_option("--from", options.range.from,
                     "from this time on: 2024-05-17T21:00, 2024-05-17T21:00:00+08:00, -24h, -7d");
  history.add_option("--to", options.range.to, "up to (not including) this time, same forms");
  history
      .add_option("--points", options.points,
                  "point keys of the columns, comma-separated (default: every numeric point; "
                  "kvhost fields --format csv lists them)")
      ->delimiter(',');
  history
      .add_option("--format", options.format,
                  "csv: time, unit and one column per point; ndjson: one JSON object per record; "
                  "view: the view of each record, as code 801 exports it")
      ->check(CLI::IsMember({"csv", "ndjson", "view"}))
      ->capture_default_str();
  history
      .add_option("--every", options.every,
                  "1m or 1h: a line per unit and minute or hour instead of per record: the "
                  "records in it, each point's lowest, highest, mean and last value (KEY_min, "
                  "KEY_max, KEY_mean, KEY_last), each alarm point's records raised "
                  "(KEY_raised); each minute or hour that starts in the range")
      ->check(CLI::IsMember({"1m", "1h"}));
  history.add_flag("--summary", options.summary,
                   "list each unit with its first and last record and the count");
  history.footer(
      "Keep a site's history with kvhost poll ... --history site.db [--keep-days 30]; one\n"
      "database holds every unit. Records come out in time order; times are local, with their\n"
      "offset; --from is inclusive, --to is not.\n"
      "Examples:\n"
      "  kvhost history site.db --summary\n"
      "  kvhost history site.db --unit slave-1 --from -12h --points "
      "indoor_temperature,indoor_humidity\n"
      "  kvhost history site.db --from 2024-05-17T18:00 --to 2024-05-18T08:00 --format ndjson\n"
      "  kvhost history site.db --unit slave-1 --every 1h --from -30d --points "
      "indoor_temperature");
}

int print_buckets(HistoryReader& reader, const HistoryRange& range, const HistoryOptions& options,
                  const std::vector<const view::Point*>& points, ProgramOutput& out) {
  const HistoryFormat format = format_named(options.format);
  // Each option is valid alone, so the parser cannot refuse the pair; it is caught here, before
  // any output.
  if (format == HistoryFormat::view) {
    throw SetupError("--format view shows records; --every gives csv or ndjson");
  }
  // Built before the first line is added, so a text among the points throws while the output is
  // still empty.
  const BucketTable table(points);
  LineBatch lines(out);
  if (format == HistoryFormat::csv && !lines.add(table.csv_header())) return 1;
  bool written = true;
  // table.fields() tells the reader which fields to roll up and in what order; the table's line
  // functions depend on that order.
  const std::optional<std::string> error = reader.each_bucket(
      range, options.every == "1m" ? Resolution::minute : Resolution::hour, table.fields(),
      [&](const UnitBucket& bucket) {
        written = lines.add(format == HistoryFormat::csv ? table.csv_line(bucket)
                                                         : table.ndjson_line(bucket));
        return written;
      });
  // Finishes the batch before the read error is looked at, so the buckets that came ahead of an
  // error are still delivered. After a failed add, finish() is not called.
  written = written && lines.finish();
  tell_skipped(reader);
  if (error) {
    Log().error(*error);
    return 1;
  }
  return written ? 0 : 1;
}

// Range and points are worked out before the database is opened, and so for --summary too,
// although it uses neither.
int run_history(const HistoryOptions& options, ProgramOutput& out) {
  const HistoryRange range = history_range(options.range);
  const std::vector<const view::Point*> points = choose_points(options.points);
  const HistoryFormat format = format_named(options.format);
  HistoryReader reader;
  open_history(reader, options.file);
  // Comes before the unit check because the summary is not limited to one unit.
  if (options.summary) return print_summary(reader, out);
  check_unit_held(reader, options.file, range.unit);
  if (!options.every.empty()) return print_buckets(reader, range, options, points, out);

  LineBatch lines(out);
  // Only CSV has a header. If it cannot be written, no record is read at all.
  if (format == HistoryFormat::csv && !lines.add(csv_header(points))) return 1;
  bool written = true;
  // Counted here and reported once after the loop, so that many such rows do not flood the log.
  long long foreign = 0;
  // One buffer shared by all rows, so the view format can reuse its memory from record to record.
  std::string text;
  const std::optional<std::string> error = reader.each(range, [&](const HistoryRow& row) {
    const std::optional<DeviceModel::Record> record = record_of(row.record);
    if (!record) {
      ++foreign;
      // Goes on with the next row and leaves `written` as the last added line set it.
      return true;
    }
    switch (format) {
      case HistoryFormat::csv:
        written = lines.add(csv_line(row, *record, points));
        break;
      case HistoryFormat::ndjson:
        written = lines.add(ndjson_line(row, *record, points));
        break;
      case HistoryFormat::view:
        written = lines.add(view_line(*record, text));
        break;
    }
    // False after a failed add, which ends the reading early, for example when the receiving end
    // of a pipe has closed.
    return written;
  });
  // As in print_buckets, the lines already made are delivered first, then the warnings and the
  // read error follow.
  written = written && lines.finish();
  tell_skipped(reader);
  if (foreign > 0) {
    Log().warning("skipped " + std::to_string(foreign) + " rows whose record is not " +
                  std::to_string(DeviceModel::record_size) + " bytes long");
  }
  if (error) {
    Log().error(*error);
    return 1;
  }
  return written ? 0 : 1;
}

// The parser writes into `options` and run reads it afterwards, so the object has to stay alive
// and in place from add_options to run.
class HistoryCommand : public Subcommand {
  void add_options(CLI::App& history) override { add_history_options(history, options); }
  int run(const Invocation& invocation) override { return run_history(options, invocation.out); }

  HistoryOptions options;
};

}  // namespace

std::unique_ptr<Subcommand> history_subcommand() {
  return std::make_unique<HistoryCommand>();
}

}  // namespace kv::app
