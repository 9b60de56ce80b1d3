/*
 * Prints the alarm log of a history database as CSV: either each change within a time range, or
 * the alarms raised at one moment. run_alarms checks the options, opens the database and hands an
 * AlarmLog to one of two listing functions. Both return 0 when everything was read and written and
 * 1 when reading or output failed; wrong usage is thrown as SetupError instead.
 */
#include <limits>

#include "app/base/setup_error.h"
#include "app/base/subcommand.h"
#include "app/base/time_text.h"
#include "app/history/history_range.h"
#include "app/history/history_tools.h"
#include "app/history/line_batch.h"
#include "app/history/point_columns.h"
#include "app/store/alarm_log.h"
#include "view/points.h"

namespace kv::app {
namespace {

// kvhost alarms FILE.db: the alarm log of a history database, or what is raised.
struct AlarmsOptions {
  std::string file;
  RangeOptions range;
  bool open = false;
};

// The unit's own label of an alarm key; the key itself for one this kvhost does not know.
std::string label_of(const std::string& key) {
  // An unknown key still gets its line, with the key in the label column as well.
  const view::Point* point = view::find_point(key);
  return point != nullptr ? point->label : key;
}

// CLI11 keeps references to these members and fills them while parsing, so `options` must outlive
// the parse. The times stay plain text until run_alarms converts them.
void add_alarms_options(CLI::App& alarms, AlarmsOptions& options) {
  alarms.add_option("FILE", options.file, "the history database (--history FILE.db of poll)")
      ->required();
  alarms.add_option("--unit", options.range.unit, "only this unit's alarms (default: every unit)");
  alarms.add_option("--from", options.range.from,
                    "changes from this time on: 2024-05-17T21:00, 2024-05-17T21:00:00+08:00, "
                    "-24h, -7d");
  alarms.add_option("--to", options.range.to,
                    "changes up to (not including) this time, same forms; with --open: what was "
                    "raised then");
  alarms.add_flag("--open", options.open,
                  "list the alarms raised now (or at --to), each with the time it was raised");
  alarms.footer(
      "Without --open: one line per change of an alarm (time, unit, alarm key, the unit's label,\n"
      "raised or cleared), in time order, as kvhost poll --history logged them. Times are local,\n"
      "with their offset.\n"
      "Examples:\n"
      "  kvhost alarms site.db --open\n"
      "  kvhost alarms site.db --unit ahu-1 --from -7d");
}

int list_changes(AlarmLog& log, const HistoryRange& range, ProgramOutput& out) {
  LineBatch lines(out);
  bool written = lines.add("time,unit,alarm,label,change");
  // Changes are written as they are read, so a long log is not collected here first. Returning
  // `written` ends the reading once the output takes no more lines.
  const std::optional<std::string> error = log.changes(range, [&](const LoggedChange& change) {
    written = lines.add(local_time_text(change.time) + "," + csv_field(change.unit) + "," +
                        csv_field(change.alarm) + "," + csv_field(label_of(change.alarm)) + "," +
                        (change.raised ? "raised" : "cleared"));
    return written;
  });
  if (error) {
    Log().error(*error);
    return 1;
  }
  // finish() counts too: if the last lines cannot be delivered, the exit code is 1 although each
  // add succeeded.
  return written && lines.finish() ? 0 : 1;
}

// Reads the whole list before the header is added, so a read error leaves no partial table on the
// output. Of the range only the unit and its end matter here.
int list_raised(AlarmLog& log, const HistoryRange& range, ProgramOutput& out) {
  std::vector<RaisedAlarm> raised;
  if (std::optional<std::string> error = log.raised(range.unit, range.to, raised)) {
    Log().error(*error);
    return 1;
  }
  LineBatch lines(out);
  bool written = lines.add("unit,alarm,label,since");
  for (const RaisedAlarm& alarm : raised) {
    if (!written) break;
    written = lines.add(csv_field(alarm.unit) + "," + csv_field(alarm.alarm) + "," +
                        csv_field(label_of(alarm.alarm)) + "," + local_time_text(alarm.since));
  }
  return written && lines.finish() ? 0 : 1;
}

int run_alarms(const AlarmsOptions& options, ProgramOutput& out) {
  // Refused rather than ignored, since list_raised never looks at range.from.
  if (options.open && !options.range.from.empty()) {
    throw SetupError("--open lists what is raised at --to (default: now); --from does not apply");
  }
  const HistoryRange range = history_range(options.range);
  // Declared before the AlarmLog built on it, and therefore destroyed after it.
  HistoryReader reader;
  open_history(reader, options.file);
  check_unit_held(reader, options.file, range.unit);
  AlarmLog log(reader);
  return options.open ? list_raised(log, range, out) : list_changes(log, range, out);
}

// Holds the options between add_options and run, so the same object must serve both calls.
class AlarmsCommand : public Subcommand {
  void add_options(CLI::App& alarms) override { add_alarms_options(alarms, options); }
  int run(const Invocation& invocation) override { return run_alarms(options, invocation.out); }

  AlarmsOptions options;
};

}  // namespace

// The class is local to its file; other code gets it only through this function, as a Subcommand.
std::unique_ptr<Subcommand> alarms_subcommand() {
  return std::make_unique<AlarmsCommand>();
}

}  // namespace kv::app
