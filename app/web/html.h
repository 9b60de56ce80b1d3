#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kv::app {

// Text for an HTML element or a quoted attribute value: & < > " ' escaped.
std::string escaped(std::string_view text);
// A path segment or query value: every byte outside [A-Za-z0-9-._~] as %XX.
std::string url_encoded(std::string_view text);
// application/x-www-form-urlencoded (a query string or a form's body): name to value, "+" as a
// blank and %XX decoded; the first of each name. Nothing malformed is decoded.
std::map<std::string, std::string> form_fields(std::string_view text);
// A %XX-encoded path segment decoded; nothing when it is malformed.
bool url_decoded(std::string_view text, std::string& decoded);

// The frame of every page but the login: the navigation, the user and the log-out, the CSRF
// token for the script, and `main` (already HTML). `stream` is the event stream the page
// listens to, or empty.
struct PageFrame {
  std::string site;  // the site's name: in the title and beside kvhost's in the header
  std::string title;
  std::string page;    // "site", "unit", "alarms", "trends"
  std::string stream;  // e.g. "/events"
  std::string user;
  std::string csrf;
  std::string chart;  // the link of the charting library, for a page that draws a chart
};
std::string framed_page(const PageFrame& frame, const std::string& main);

// The login page of the site named `site`; `message` (plain text) above the form when not
// empty; `next` the place of this site to go back to once logged in.
std::string login_page(const std::string& site, const std::string& message,
                       const std::string& next = "");

// "2026-12-18 16:30:05", local time, for UTC seconds; "—" for 0.
std::string shown_time(long long seconds);

}  // namespace kv::app
