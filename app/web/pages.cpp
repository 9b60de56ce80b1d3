/*
 * Builds the main HTML of the site, unit, alarms and trends pages as strings, from unit states and
 * changes handed in by the caller. The pages share small builders for values, status and alarms,
 * and raised_alarms() and availability_word() are the one place where it is decided what counts as
 * raised or offline, for the live events as well. Unit names, labels and values pass through
 * escaped() on their way into the markup. The data- attributes carry the same point and alarm keys
 * as the events' JSON, so a key must stay the same in both.
 */
#include "app/web/pages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/web/html.h"
#include "app/web/point_text.h"
#include "view/device_model.h"
#include "view/points.h"

namespace kv::app {

namespace {

// Whole seconds since the epoch, the fraction dropped: 12.9 s gives 12.
long long seconds_of(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The record is read only after a completed cycle; callers show dashes when there is none.
std::optional<DeviceModel::Record> record_of_unit(const SiteState::Unit& unit) {
  if (!unit.completed) return std::nullopt;
  return record_of(unit.record);
}

// A value element: its text is the value as shown; its unit beside it.
std::string value_html(const char* key, const std::optional<DeviceModel::Record>& record) {
  const view::Point* point = view::find_point(key);
  // An unknown key leaves the cell empty instead of failing the page.
  if (point == nullptr) return {};
  // The measure is known even without a record, so a unit that has not answered yet shows a dash
  // with its unit of measure beside it.
  ShownValue shown{"—", shown_unit(*point).unit};
  if (record) shown = shown_value(*point, *record);
  std::string out = "<span data-point=\"" + escaped(key) + "\">" + escaped(shown.text) + "</span>";
  if (!shown.unit.empty()) out += " <span class=\"unit\">" + escaped(shown.unit) + "</span>";
  // A text's English word beside it.
  if (!point->numeric && point->value_row != nullptr) {
    // The element is written even when the word is empty, so the page has a place for it once the
    // unit has a record.
    const std::string_view english = record ? view::english_state(*point, *record) : "";
    out += " <span class=\"english\" data-english=\"" + escaped(key) + "\">" + escaped(english) +
           "</span>";
  }
  return out;
}

// The 0 is a placeholder: raised_alarms() copies this and fills in the time.
constexpr ShownAlarm kNotAnswering{"not_answering", "不响应", "not answering", 0};

// The raised alarms of a unit as list items: "不响应 not answering since 2026-12-18 14:01:33".
std::string raised_alarms_html(const SiteState::Unit& unit) {
  std::string out;
  for (const ShownAlarm& alarm : raised_alarms(unit)) {
    out += "<li data-alarm=\"" + escaped(alarm.key) + "\">" + escaped(alarm.label) + " " +
           escaped(alarm.gloss) + " <span class=\"since\">自 since " +
           escaped(shown_time(alarm.since)) + "</span></li>";
  }
  return out;
}

// The word serves as class and as text; it is one of three fixed words, so it needs no escaping.
std::string status_html(const SiteState::Unit& unit) {
  const char* word = availability_word(unit);
  return std::string("<span class=\"status ") + word + "\" data-status>" + word + "</span>";
}

// Encoded for the path only; callers still escape the result for the attribute it goes into.
std::string unit_link(const std::string& name) {
  return "/unit/" + url_encoded(name);
}

std::string last_cycle_text(const SiteState::Unit& unit) {
  return shown_time(unit.completed ? seconds_of(unit.last_cycle) : 0);
}

// Said above the values of a unit that does not answer: they are not current.
std::string seen_html(const SiteState::Unit& unit) {
  // Made a std::string so that the characters are compared, not two pointers. "waiting" is not
  // offline: a unit that never answered has no last values to speak of.
  const bool offline = std::string(availability_word(unit)) == "offline";
  // The paragraph is always in the page and merely hidden, so it can be shown later without
  // building it anew.
  return std::string("<p class=\"seen\" data-seen") + (offline ? "" : " hidden") +
         ">离线 Offline: the values as last seen at <span data-seen-at>" +
         escaped(last_cycle_text(unit)) + "</span></p>\n";
}

// A row of the tile: the unit's own label, then the English.
std::string tile_label(const TilePoint& field) {
  // Without a matching point the key itself stands in for the label.
  const view::Point* point = view::find_point(field.key);
  return std::string(point != nullptr ? point->label : field.key) + " " + field.english;
}

// A trend shows at first the numbers of the tile.
bool on_the_tile(const view::Point& point) {
  for (const TilePoint& field : DeviceModel::tile_points) {
    // Only the tile's main points count, not their set points, which therefore start unchecked in
    // the trend form.
    if (std::string(point.key) == field.key) return true;
  }
  return false;
}

// The tile's rows, the same at the top of the unit's page: state, temperature and humidity
// against their set points, raised alarms, last cycle.
std::string summary_rows(const SiteState::Unit& unit) {
  const std::optional<DeviceModel::Record> record = record_of_unit(unit);
  std::string out = "<dl>\n";
  for (const TilePoint& field : DeviceModel::tile_points) {
    out += "<dt>" + escaped(tile_label(field)) + "</dt><dd>" + value_html(field.key, record);
    if (field.set_point != nullptr) {
      out += " <span class=\"set\">设定 set " + value_html(field.set_point, record) + "</span>";
    }
    out += "</dd>\n";
  }
  // The list is written even with nothing raised, so its place in the page does not depend on the
  // state.
  out += "<dt>报警 Alarms</dt><dd><ul class=\"alarms\" data-alarms>" + raised_alarms_html(unit) +
         "</ul></dd>\n";
  out += "<dt>最后周期 Last cycle</dt><dd data-last-cycle>" + escaped(last_cycle_text(unit)) +
         "</dd>\n</dl>\n";
  return out;
}

// The view's sections, each once, in the order of their first point, with their points in
// the order of the point list.
struct PointSection {
  std::string name;
  std::string id;  // "section-unit-outputs"
  std::vector<std::size_t> points;
};
const std::vector<PointSection>& point_sections() {
  // Built on the first call and kept, since it depends only on the fixed point list; the pages may
  // hold references into it.
  static const std::vector<PointSection> sections = [] {
    std::vector<PointSection> found;
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      const std::string name = view::kPoints[i].section;
      auto section = std::find_if(found.begin(), found.end(),
                                  [&](const PointSection& each) { return each.name == name; });
      if (section == found.end()) {
        std::string id = "section-";
        for (const char c : name) {
          // Letters are lowered, digits kept, and each run of other characters becomes one dash:
          // "A/C  Fan 2" gives "section-a-c-fan-2". As the prefix ends in a dash, a name that
          // starts with another character does not double it.
          const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
          if (keep || (c >= 'A' && c <= 'Z')) {
            id += static_cast<char>(keep ? c : c - 'A' + 'a');
          } else if (id.back() != '-') {
            id += '-';
          }
        }
        found.push_back({name, id, {}});
        // push_back may move the elements and invalidates the old end(), so the iterator is taken
        // again.
        section = found.end() - 1;
      }
      // The index into kPoints is stored, not a copy; points of one section are gathered here even
      // when they are not neighbours in the list.
      section->points.push_back(i);
    }
    return found;
  }();
  return sections;
}

std::string commands_html(const SiteState::Unit& unit, const SetPointLimits& limits) {
  std::string out =
      "<section class=\"commands\" id=\"commands\" aria-labelledby=\"commands-title\">\n"
      "<h2 id=\"commands-title\">命令 Commands</h2>\n<p class=\"switches\">"
      "<button type=\"button\" data-command=\"on\">开机 On</button>\n"
      "<button type=\"button\" data-command=\"off\" data-confirm-question=\"" +
      escaped("关机 Switch " + unit.name + " off?") + "\">关机 Off</button></p>\n";
  // One form for each setting, its bounds taken from `limits`, so that the page shows the same
  // range as its data-min and data-max carry.
  for (const SettingControl& control : kSettingControls) {
    const view::Point* point = view::find_point(control.point());
    const std::string measure = point ? shown_unit(*point).unit : "";
    // One decimal, so a bound of 18 reads "18.0". The size passed to snprintf cuts an overlong
    // number instead of overrunning the buffer.
    char lowest[32];
    char highest[32];
    std::snprintf(lowest, sizeof lowest, "%.1f", control.lowest(limits));
    std::snprintf(highest, sizeof highest, "%.1f", control.highest(limits));
    // The id ties the label to its input and, with "-limits" added, the input to the range
    // described beside it, so all of these must be built from the same command.
    const std::string id = std::string("set-") + control.command();
    // The value goes as typed, "24.5" or "24,5": the server reads it or refuses it.
    out += "<form class=\"setting\" data-command=\"" + std::string(control.command()) +
           "\" data-label=\"" + escaped(control.label) + "\" data-measure=\"" + escaped(measure) +
           "\" data-min=\"" + lowest + "\" data-max=\"" + highest + "\">";
    out += "<label for=\"" + id + "\">" + escaped(control.label) + "</label> <input id=\"" + id +
           "\" name=\"value\" type=\"text\" inputmode=\"decimal\" autocomplete=\"off\" "
           "aria-describedby=\"" +
           id + "-limits\" required> <span class=\"limits\" id=\"" + id + "-limits\">" + lowest +
           "–" + highest + " " + escaped(measure) +
           "</span> <button type=\"submit\">设置 Set</button></form>\n";
  }
  // Written once after the forms: one outcome line and one confirmation dialog serve all the
  // commands.
  out +=
      "<p class=\"result\">结果 Outcome: <span data-outcome-of></span> <output data-outcome "
      "role=\"status\"></output></p>\n"
      "<dialog data-confirm aria-labelledby=\"confirm-question\">"
      "<p id=\"confirm-question\" data-confirm-text></p><form method=\"dialog\">"
      "<button value=\"yes\" data-confirm-yes>确认 Confirm</button> "
      "<button value=\"no\" data-confirm-no>取消 Cancel</button></form></dialog>\n"
      "</section>\n";
  return out;
}

}  // namespace

// The alarm for not answering comes first, then the points in the order of the point list. An
// offline unit keeps the point alarms it had, so both kinds can appear together.
std::vector<ShownAlarm> raised_alarms(const SiteState::Unit& unit) {
  std::vector<ShownAlarm> raised;
  if (std::string(availability_word(unit)) == "offline") {
    // A copy, since the constant is shared and its time must stay 0.
    ShownAlarm silent = kNotAnswering;
    silent.since = unit.failing_since;
    raised.push_back(silent);
  }
  // Bounded by both sizes, because `raised_since` can be shorter than the point list, for example
  // empty.
  for (std::size_t i = 0; i < view::kPointCount && i < unit.raised_since.size(); ++i) {
    // The entry is the time the alarm was raised, and 0 means that it is not raised.
    if (unit.raised_since[i] == 0) continue;
    raised.push_back({view::kPoints[i].key, view::kPoints[i].label, view::kPoints[i].gloss,
                      unit.raised_since[i]});
  }
  return raised;
}

ShownAlarm alarm_of(const ShownChange& change) {
  // Checked first, as `point` is used as an index only for a point's alarm. The time stays 0 in
  // this case, so a caller that shows the time must take it from the change.
  if (change.not_answering) return kNotAnswering;
  const view::Point& point = view::kPoints[change.point];
  return {point.key, point.label, point.gloss, change.time};
}

const char* availability_word(const SiteState::Unit& unit) {
  // A unit that never answered is waiting until the poller says it is offline.
  if (!unit.completed && !unit.online && !unit.offline) return "waiting";
  // Once a cycle has completed, a unit that is not online counts as offline, whether or not its
  // `offline` flag is set.
  return unit.online ? "online" : "offline";
}

std::string site_main(const std::vector<SiteState::Unit>& units) {
  std::string out = "<h1>站点 Site</h1>\n";
  // What is raised anywhere, on top.
  std::string items;
  std::size_t count = 0;
  // The items are gathered before anything of the section is written, since their number stands in
  // the heading above them. Alarms are counted, not units: one unit with three raised adds three.
  for (const SiteState::Unit& unit : units) {
    for (const ShownAlarm& alarm : raised_alarms(unit)) {
      ++count;
      items += "<li data-alarm-unit=\"" + escaped(unit.name) + "\" data-alarm=\"" +
               escaped(alarm.key) + "\"><a href=\"" + escaped(unit_link(unit.name)) + "\">" +
               escaped(unit.name) + "</a> " + escaped(alarm.label) + " " + escaped(alarm.gloss) +
               " <span class=\"since\">自 since " + escaped(shown_time(alarm.since)) +
               "</span></li>";
    }
  }
  out +=
      "<section class=\"summary\" data-site-summary aria-labelledby=\"site-alarms\">\n"
      "<h2 id=\"site-alarms\">报警 Alarms raised: <span data-alarm-count>" +
      std::to_string(count) + "</span> <a href=\"/alarms\">全部 all alarms</a></h2>\n";
  out += "<ul class=\"alarms\" data-site-alarms>" + items + "</ul>\n</section>\n";
  out += "<div class=\"tiles\">\n";
  for (const SiteState::Unit& unit : units) {
    // aria-labelledby must match the id of the heading below, so both encode the name in the same
    // way. It is a list separated by spaces, so a raw space in a name would split it into two
    // references.
    out += "<section class=\"tile " + std::string(availability_word(unit)) + "\" data-unit=\"" +
           escaped(unit.name) + "\" aria-labelledby=\"tile-" + escaped(url_encoded(unit.name)) +
           "\">\n";
    out += "<h2 id=\"tile-" + escaped(url_encoded(unit.name)) + "\"><a href=\"" +
           escaped(unit_link(unit.name)) + "\">" + escaped(unit.name) + "</a> " +
           status_html(unit) + "</h2>\n";
    out += seen_html(unit) + summary_rows(unit) + "</section>\n";
  }
  out += "</div>\n";
  return out;
}

std::string unit_main(const SiteState::Unit& unit, bool may_command, const SetPointLimits& limits) {
  const std::optional<DeviceModel::Record> record = record_of_unit(unit);
  std::string out = "<article class=\"" + std::string(availability_word(unit)) + "\" data-unit=\"" +
                    escaped(unit.name) + "\">\n";
  out += "<h1>" + escaped(unit.name) + " " + status_html(unit) +
         " <span class=\"slave\">从站 Slave " + std::to_string(unit.slave) + "</span></h1>\n";
  out += seen_html(unit);
  out +=
      "<section class=\"summary\" aria-labelledby=\"unit-summary\">\n"
      "<h2 id=\"unit-summary\">概要 Summary</h2>\n" +
      summary_rows(unit) + "</section>\n";
  // The index of what follows, then each section folded.
  out += "<nav class=\"index\" aria-label=\"分区 Sections\">\n<ul>\n";
  // Tied to the same condition as the commands section below; otherwise the link would lead
  // nowhere.
  if (may_command) out += "<li><a href=\"#commands\">命令 Commands</a></li>\n";
  for (const PointSection& section : point_sections()) {
    out += "<li><a href=\"#" + section.id + "\">" + escaped(section.name) + "</a></li>\n";
  }
  out += "</ul>\n</nav>\n";
  if (may_command) out += commands_html(unit, limits);
  // The same list as for the index above, so each link there finds its section here.
  for (const PointSection& section : point_sections()) {
    out += "<details class=\"points\" id=\"" + section.id + "\">\n<summary><h2>" +
           escaped(section.name) + "</h2></summary>\n<table>\n";
    out +=
        "<thead><tr><th scope=\"col\">标签 Label</th><th scope=\"col\">English</th>"
        "<th scope=\"col\">值 Value</th><th scope=\"col\">报警 Alarm</th></tr></thead>\n"
        "<tbody>\n";
    for (const std::size_t i : section.points) {
      const view::Point& point = view::kPoints[i];
      const bool raised = unit.raised_since[i] != 0;
      out += "<tr data-row=\"" + escaped(point.key) + "\"";
      // Only points that can raise an alarm carry the attribute; for the others the last cell
      // stays empty.
      if (point.alarm) {
        out += std::string(" data-alarm-point") + (raised ? " class=\"raised\"" : "");
      }
      out += "><th scope=\"row\">" + escaped(point.label) + "</th><td class=\"gloss\">" +
             escaped(point.gloss) + "</td><td>" + value_html(point.key, record) +
             "</td><td class=\"mark\">" + (point.alarm ? (raised ? "报警 raised" : "") : "") +
             "</td></tr>\n";
    }
    out += "</tbody>\n</table>\n</details>\n";
  }
  out += "</article>\n";
  return out;
}

std::string alarms_main(const std::vector<SiteState::Unit>& units,
                        const std::vector<ShownChange>& changes, const std::string& changes_from) {
  std::string out = "<h1>报警 Alarms</h1>\n<h2>现在 Raised now</h2>\n";
  out +=
      "<table class=\"raised-now\">\n<thead><tr><th scope=\"col\">机组 Unit</th>"
      "<th scope=\"col\">报警 Alarm</th><th scope=\"col\">English</th>"
      "<th scope=\"col\">自 Since</th></tr></thead>\n<tbody data-raised-now>\n";
  // Remembers whether a row was written, for the note under the table.
  bool any = false;
  for (const SiteState::Unit& unit : units) {
    for (const ShownAlarm& alarm : raised_alarms(unit)) {
      any = true;
      out += "<tr data-unit=\"" + escaped(unit.name) + "\" data-alarm=\"" + escaped(alarm.key) +
             "\"><td><a href=\"" + escaped(unit_link(unit.name)) + "\">" + escaped(unit.name) +
             "</a></td><td>" + escaped(alarm.label) + "</td><td>" + escaped(alarm.gloss) +
             "</td><td>" + escaped(shown_time(alarm.since)) + "</td></tr>\n";
    }
  }
  out += "</tbody>\n</table>\n";
  // Always written and hidden while something is raised, so the page can switch it without
  // building it.
  out += std::string("<p data-none-raised") + (any ? " hidden" : "") +
         ">没有报警 No alarm is raised.</p>\n";
  out += "<h2>变化 Changes</h2>\n<p>" + escaped(changes_from) + "</p>\n";
  out +=
      "<table class=\"changes\">\n<thead><tr><th scope=\"col\">时间 Time</th>"
      "<th scope=\"col\">机组 Unit</th><th scope=\"col\">报警 Alarm</th>"
      "<th scope=\"col\">English</th><th scope=\"col\">变化 Change</th></tr></thead>\n"
      "<tbody data-changes>\n";
  // Walked from the back, so that with changes kept in order of time the latest comes on top.
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    // Gives the key and the texts only; the time shown comes from the change itself, as the alarm
    // has none when the unit did not answer.
    const ShownAlarm alarm = alarm_of(*change);
    out += "<tr data-unit=\"" + escaped(change->unit) + "\" data-change=\"" + escaped(alarm.key) +
           "\"><td>" + escaped(shown_time(change->time)) + "</td><td>" + escaped(change->unit) +
           "</td><td>" + escaped(alarm.label) + "</td><td>" + escaped(alarm.gloss) + "</td><td>" +
           (change->raised ? "报警 raised" : "恢复 cleared") + "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
  return out;
}

std::string trends_main(const std::vector<SiteState::Unit>& units, bool has_history,
                        bool has_chart) {
  std::string out = "<h1>趋势 Trends</h1>\n";
  // Without a history there is nothing to plot, so the form and the chart are left out and the
  // page ends here.
  if (!has_history) {
    return out +
           "<p>没有历史数据库 No history database: start the poller with --history "
           "FILE.db.</p>\n";
  }
  // A missing library only adds this note; the form and the canvas still follow.
  if (!has_chart) {
    out += "<p>图表库缺失 The charting library (Debian's libjs-chart.js) is not installed.</p>\n";
  }
  out += "<form class=\"trend\" data-trend>\n<label>机组 Unit <select name=\"unit\">";
  for (const SiteState::Unit& unit : units) {
    // Without a value attribute the option's text, the unit's name, is what the form sends.
    out += "<option>" + escaped(unit.name) + "</option>";
  }
  out +=
      "</select></label>\n<label>范围 Range <select name=\"from\">"
      "<option value=\"-1h\">1 h</option><option value=\"-6h\">6 h</option>"
      "<option value=\"-24h\" selected>24 h</option><option value=\"-7d\">7 d</option>"
      "</select></label>\n<button type=\"submit\">显示 Show</button>\n<details class=\"choice\">"
      "<summary>测点 Points</summary>\n<fieldset>\n<legend>测点 Points</legend>\n";
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    // Texts cannot be drawn as a curve, so only numeric points are offered.
    if (!point.numeric) continue;
    const bool chosen = on_the_tile(point);
    out += "<label class=\"point\"><input type=\"checkbox\" name=\"points\" value=\"" +
           escaped(point.key) + "\"" + (chosen ? " checked" : "") + "> " + escaped(point.label) +
           " <span class=\"gloss\">" + escaped(point.gloss) + "</span></label>\n";
  }
  out +=
      "</fieldset>\n</details>\n</form>\n<div class=\"chart\" data-chart-panel><canvas "
      "id=\"chart\" role=\"img\" aria-label=\"趋势图 Trend chart\"></canvas></div>\n";
  out += "<p data-trend-note></p>\n";
  return out;
}

}  // namespace kv::app
