#include "app/web/pages.h"

#include <chrono>
#include <cstdio>

#include "app/web/html.h"
#include "app/web/point_text.h"
#include "record/record.h"
#include "view/points.h"

namespace kv::app {

namespace {

long long seconds_of(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::optional<KV7120PD9HX2_Data_t> record_of_unit(const SiteState::Unit& unit) {
  if (!unit.completed) return std::nullopt;
  return record_of(unit.record);
}

// A value element: its text is the value as shown; its unit beside it.
std::string value_html(const char* key, const std::optional<KV7120PD9HX2_Data_t>& record) {
  const view::Point* point = view::find_point(key);
  if (point == nullptr) return {};
  ShownValue shown{"—", shown_unit(*point).unit};
  if (record) shown = shown_value(*point, *record);
  std::string out = "<span data-point=\"" + escaped(key) + "\">" + escaped(shown.text) + "</span>";
  if (!shown.unit.empty()) out += " <span class=\"unit\">" + escaped(shown.unit) + "</span>";
  // A text's English word beside it.
  if (!point->numeric && point->value_row != nullptr) {
    const std::string_view english = record ? view::english_state(*point, *record) : "";
    out += " <span class=\"english\" data-english=\"" + escaped(key) + "\">" + escaped(english) +
           "</span>";
  }
  return out;
}

std::string raised_alarms_html(const SiteState::Unit& unit) {
  std::string out;
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    if (unit.raised_since[i] == 0) continue;
    out += "<li data-alarm=\"" + escaped(view::kPoints[i].key) + "\">" +
           escaped(view::kPoints[i].label) + "</li>";
  }
  return out;
}

std::string status_html(const SiteState::Unit& unit) {
  const char* word = availability_word(unit);
  return std::string("<span class=\"status ") + word + "\" data-status>" + word + "</span>";
}

std::string unit_link(const std::string& name) {
  return "/unit/" + url_encoded(name);
}

}  // namespace

const char* availability_word(const SiteState::Unit& unit) {
  // A unit that never answered is waiting until the poller says it is offline.
  if (!unit.completed && !unit.online && !unit.offline) return "waiting";
  return unit.online ? "online" : "offline";
}

std::string site_main(const std::vector<SiteState::Unit>& units) {
  std::string out = "<h1>站点 Site</h1>\n<div class=\"tiles\">\n";
  for (const SiteState::Unit& unit : units) {
    const std::optional<KV7120PD9HX2_Data_t> record = record_of_unit(unit);
    out += "<section class=\"tile\" data-unit=\"" + escaped(unit.name) + "\">\n";
    out += "<h2><a href=\"" + escaped(unit_link(unit.name)) + "\">" + escaped(unit.name) + "</a> " +
           status_html(unit) + "</h2>\n<dl>\n";
    for (const TileField& field : kTileFields) {
      out += "<dt>" + escaped(field.label) + "</dt><dd>" + value_html(field.key, record);
      if (field.set_point != nullptr) {
        out += " <span class=\"set\">设定 set " + value_html(field.set_point, record) + "</span>";
      }
      out += "</dd>\n";
    }
    out += "<dt>报警 Alarms</dt><dd><ul class=\"alarms\" data-alarms>" + raised_alarms_html(unit) +
           "</ul></dd>\n";
    out += "<dt>最后周期 Last cycle</dt><dd data-last-cycle>" +
           escaped(shown_time(unit.completed ? seconds_of(unit.last_cycle) : 0)) + "</dd>\n";
    out += "</dl>\n</section>\n";
  }
  out += "</div>\n";
  return out;
}

std::string unit_main(const SiteState::Unit& unit, bool may_command, const SetPointLimits& limits) {
  const std::optional<KV7120PD9HX2_Data_t> record = record_of_unit(unit);
  std::string out = "<article data-unit=\"" + escaped(unit.name) + "\">\n";
  out += "<h1>" + escaped(unit.name) + " " + status_html(unit) + "</h1>\n";
  out += "<p>从站 Slave " + std::to_string(unit.slave) +
         " · 最后周期 Last cycle <span data-last-cycle>" +
         escaped(shown_time(unit.completed ? seconds_of(unit.last_cycle) : 0)) + "</span></p>\n";
  if (may_command) {
    out += "<section class=\"commands\">\n<h2>命令 Commands</h2>\n";
    out += "<button type=\"button\" data-command=\"on\">开机 On</button>\n";
    out += "<button type=\"button\" data-command=\"off\">关机 Off</button>\n";
    for (const SettingControl& control : kSettingControls) {
      char bounds[96];
      std::snprintf(bounds, sizeof bounds, "min=\"%.1f\" max=\"%.1f\"", control.lowest(limits),
                    control.highest(limits));
      const view::Point* point = view::find_point(control.point());
      const std::string unit_text = point ? shown_unit(*point).unit : "";
      char range[96];
      std::snprintf(range, sizeof range, "%.1f–%.1f %s", control.lowest(limits),
                    control.highest(limits), unit_text.c_str());
      out += "<form class=\"setting\" data-command=\"" + std::string(control.command()) + "\">";
      // A text as typed, sent as it is: a number input would read "24,5" by the browser's
      // locale (as 245 in some); the server reads either decimal separator. min, max and
      // step tell the site's limits to whoever reads the page.
      out += "<label>" + escaped(control.label) + " <input name=\"value\" type=\"text\" " +
             "inputmode=\"decimal\" step=\"0.1\" " + bounds +
             " required></label> <span class=\"limits\">" + escaped(range) +
             "</span> <button type=\"submit\">设置 Set</button></form>\n";
    }
    out += "<p>结果 Outcome: <output data-outcome></output></p>\n</section>\n";
  }
  std::string section;
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    if (point.section != section) {
      if (!section.empty()) out += "</table>\n</section>\n";
      section = point.section;
      out += "<section class=\"points\">\n<h2>" + escaped(section) + "</h2>\n<table>\n";
    }
    const bool raised = unit.raised_since[i] != 0;
    out += "<tr data-row=\"" + escaped(point.key) + "\"";
    if (point.alarm) out += std::string(" data-alarm-point") + (raised ? " class=\"raised\"" : "");
    out += "><th>" + escaped(point.label) + "</th><td class=\"gloss\">" + escaped(point.gloss) +
           "</td><td>" + value_html(point.key, record) + "</td><td class=\"mark\">" +
           (point.alarm ? (raised ? "报警 raised" : "") : "") + "</td></tr>\n";
  }
  if (!section.empty()) out += "</table>\n</section>\n";
  out += "</article>\n";
  return out;
}

std::string alarms_main(const std::vector<SiteState::Unit>& units,
                        const std::vector<ShownChange>& changes, const std::string& changes_from) {
  std::string out = "<h1>报警 Alarms</h1>\n<h2>现在 Raised now</h2>\n";
  out +=
      "<table class=\"raised-now\">\n<tr><th>机组 Unit</th><th>报警 Alarm</th>"
      "<th>English</th><th>自 Since</th></tr>\n";
  bool any = false;
  for (const SiteState::Unit& unit : units) {
    for (std::size_t i = 0; i < view::kPointCount; ++i) {
      if (unit.raised_since[i] == 0) continue;
      any = true;
      const view::Point& point = view::kPoints[i];
      out += "<tr data-unit=\"" + escaped(unit.name) + "\" data-alarm=\"" + escaped(point.key) +
             "\"><td><a href=\"" + escaped(unit_link(unit.name)) + "\">" + escaped(unit.name) +
             "</a></td><td>" + escaped(point.label) + "</td><td>" + escaped(point.gloss) +
             "</td><td>" + escaped(shown_time(unit.raised_since[i])) + "</td></tr>\n";
    }
  }
  out += "</table>\n";
  if (!any) out += "<p>没有报警 No alarm is raised.</p>\n";
  out += "<h2>变化 Changes</h2>\n<p>" + escaped(changes_from) + "</p>\n";
  out +=
      "<table class=\"changes\">\n<tr><th>时间 Time</th><th>机组 Unit</th><th>报警 Alarm</th>"
      "<th>English</th><th></th></tr>\n";
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    const view::Point& point = view::kPoints[change->point];
    out += "<tr data-unit=\"" + escaped(change->unit) + "\" data-change=\"" + escaped(point.key) +
           "\"><td>" + escaped(shown_time(change->time)) + "</td><td>" + escaped(change->unit) +
           "</td><td>" + escaped(point.label) + "</td><td>" + escaped(point.gloss) + "</td><td>" +
           (change->raised ? "报警 raised" : "恢复 cleared") + "</td></tr>\n";
  }
  out += "</table>\n";
  return out;
}

std::string trends_main(const std::vector<SiteState::Unit>& units, bool has_history,
                        bool has_chart) {
  std::string out = "<h1>趋势 Trends</h1>\n";
  if (!has_history) {
    return out +
           "<p>没有历史数据库 No history database: start the poller with --history "
           "FILE.db.</p>\n";
  }
  if (!has_chart) {
    out += "<p>图表库缺失 The charting library (Debian's libjs-chart.js) is not installed.</p>\n";
  }
  out += "<form class=\"trend\" data-trend>\n<label>机组 Unit <select name=\"unit\">";
  for (const SiteState::Unit& unit : units) {
    out += "<option>" + escaped(unit.name) + "</option>";
  }
  out +=
      "</select></label>\n<label>范围 Range <select name=\"from\">"
      "<option value=\"-1h\">1 h</option><option value=\"-6h\">6 h</option>"
      "<option value=\"-24h\" selected>24 h</option><option value=\"-7d\">7 d</option>"
      "</select></label>\n<button type=\"submit\">显示 Show</button>\n<fieldset>\n";
  for (std::size_t i = 0; i < view::kPointCount; ++i) {
    const view::Point& point = view::kPoints[i];
    if (!point.numeric) continue;
    const bool chosen = std::string(point.key) == "indoor_temperature" ||
                        std::string(point.key) == "indoor_humidity";
    out += "<label class=\"point\"><input type=\"checkbox\" name=\"points\" value=\"" +
           escaped(point.key) + "\"" + (chosen ? " checked" : "") + "> " + escaped(point.label) +
           " <span class=\"gloss\">" + escaped(point.gloss) + "</span></label>\n";
  }
  out += "</fieldset>\n</form>\n<div class=\"chart\"><canvas id=\"chart\"></canvas></div>\n";
  out += "<p data-trend-note></p>\n";
  return out;
}

}  // namespace kv::app
