/*
 * Turns browser requests into pages, JSON and event streams. handle first serves what needs no
 * login (small assets, the login form, logout), then matches a row of kRoutes, finds the session
 * by its cookie and passes both to that row's method. Password checks and history reads run as
 * jobs on two BackgroundWork objects, so the server's thread does not wait for them. A password
 * check posts its outcome back to the server's thread, where the sessions are kept, while a
 * history job calls respond itself. serve_on has to come before the first login, because that post
 * goes through the server pointer it sets.
 */
#include "app/web/web_site.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <jsoncpp/json/writer.h>

#include "app/base/command_parser.h"
#include "app/history/time_argument.h"
#include "app/web/assets.h"
#include "app/web/history_views.h"
#include "app/web/html.h"
#include "app/web/pages.h"
#include "app/web/passwords.h"
#include "view/points.h"

namespace kv::app {
namespace {

using Clock = std::chrono::steady_clock;
// cookie_token looks for this name and session_cookie writes it, so a new name here ends the use
// of the cookies browsers already hold.
constexpr const char* kCookie = "kvhost_session";
// The alarms page falls back to this when "days" is missing or out of range. It does not clamp: 30
// shows one day, not seven.
constexpr int kChangesDaysDefault = 1;
constexpr int kChangesDaysMost = 7;
constexpr std::size_t kChangesMost = 2000;

// Streams that one session may hold (a page each), and that sessions which only look may hold
// together, so that the rest is kept for those who may command.
constexpr std::size_t kStreamsPerSession = 4;
// At four streams a session, three sessions that only look can use up these 12.
constexpr std::size_t kStreamsForViewers = 12;
constexpr std::size_t kLongestPlace = 512;

// Framed pages carry the session's user and CSRF token, so no-store tells the browser to keep no
// copy.
HttpResponse page(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = std::move(body);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// Sets no content type, so the default of HttpResponse stands unless the caller changes it, as
// json does.
HttpResponse text(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

HttpResponse json(int status, std::string body) {
  HttpResponse response = text(status, std::move(body));
  response.content_type = "application/json; charset=utf-8";
  return response;
}

// After a 303 the browser fetches the new place with GET, even when the request was a POST, so
// reloading the page after a login does not send the password again.
HttpResponse redirect(const std::string& to) {
  HttpResponse response = text(303, "");
  response.headers.emplace_back("Location", to);
  return response;
}

// The session cookie's value in the request, or empty.
std::string cookie_token(const HttpRequest& request) {
  // For "a=1; kvhost_session=T" the first round sees "a=1" and drops it with its semicolon; the
  // second trims the space, matches the name and returns "T".
  std::string_view cookies = request.header("cookie");
  const std::string name = std::string(kCookie) + "=";
  while (!cookies.empty()) {
    const std::size_t semicolon = cookies.find(';');
    std::string_view pair = cookies.substr(0, semicolon);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The "=" is part of the match, so a cookie whose name merely starts the same way is passed
    // over. The first match wins.
    if (pair.rfind(name, 0) == 0) return std::string(pair.substr(name.size()));
    if (semicolon == std::string_view::npos) break;
    cookies.remove_prefix(semicolon + 1);
  }
  return {};
}

// A browser replaces or drops a cookie only when name and path agree, so login and logout both
// build theirs here. To expire one, logout passes an empty token, and Max-Age=0 removes it at
// once.
std::string session_cookie(const std::string& token, bool secure, bool expire) {
  std::string cookie = std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
  if (secure) cookie += "; Secure";
  if (expire) cookie += "; Max-Age=0";
  return cookie;
}

// The result already has its quotes, so callers join it into JSON without adding their own.
std::string json_string(const std::string& text) {
  return Json::valueToQuotedString(text.c_str());
}

// Where a login goes back to: a path of this site as the page gave it ("/unit/crac-1#alarms"),
// or "/" for anything else (another site, a scheme, a text that is no path).
std::string place_after_login(const std::string& place) {
  // A browser reads "//host" and "/\host" as another site, so the second character counts as much
  // as the first. The size test comes first, so that place[1] exists; a bare "/" ends at the same
  // answer anyway.
  if (place.size() < 2 || place.size() > kLongestPlace || place[0] != '/' || place[1] == '/' ||
      place[1] == '\\') {
    return "/";
  }
  // The result goes into a Location header, where a line break would start another header. Where
  // char is signed, bytes above 127 are negative and fail the first test; where it is unsigned,
  // they fail the second. Other scripts must therefore come percent-encoded.
  for (const char c : place) {
    if (c <= ' ' || c >= 127 || c == '\\' || c == '"' || c == '<' || c == '>') return "/";
  }
  return place;
}

// A file built in or read at start, answered to be kept by the browser: for a year when the
// link names its version, else checked again each time (a 304 when it has not changed).
HttpResponse kept_file(const HttpRequest& request, const std::string& content_type,
                       const std::string& version, std::string body) {
  HttpResponse response;
  response.content_type = content_type;
  // The quotes belong to an ETag's value, so the comparison with If-None-Match below needs them
  // too. It is an exact match: a header listing several tags simply gets the whole body.
  const std::string tag = "\"" + version + "\"";
  response.headers.emplace_back("ETag", tag);
  response.headers.emplace_back("Cache-Control", request.query == "v=" + version
                                                     ? "max-age=31536000, immutable"
                                                     : "no-cache");
  if (request.header("if-none-match") == tag) {
    response.status = 304;
  } else {
    response.body = std::move(body);
  }
  return response;
}

// The sort is stable, so changes with the same time keep the order in which they were appended.
void in_time_order(std::vector<ShownChange>& changes) {
  std::stable_sort(changes.begin(), changes.end(),
                   [](const ShownChange& a, const ShownChange& b) { return a.time < b.time; });
}

// A file that cannot be opened leaves the stream failed and gives an empty string, which for the
// chart library means "not installed".
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return file ? bytes.str() : std::string();
}

}  // namespace

// One row per page or call: method, path (a prefix when it ends in "/"), what it needs.
struct WebSite::Route {
  const char* method;
  const char* path;
  void (WebSite::*serve)(const HttpRequest&, const Session&, const HttpServer::Respond&);
};

const WebSite::Route WebSite::kRoutes[] = {
    {"GET", "/", &WebSite::site_page},
    {"GET", "/unit/", &WebSite::unit_page},
    {"GET", "/alarms", &WebSite::alarms_page},
    {"GET", "/trends", &WebSite::trends_page},
    {"GET", "/api/trend", &WebSite::trend_data},
    {"GET", "/events", &WebSite::events},
    {"POST", "/api/command", &WebSite::command},
    {"GET", "/api/session", &WebSite::session_check},
    {"GET", "/assets/chart.js", &WebSite::chart_script},
};

// Both lists go through one loop and differ only in their label and the right to command. The
// first fault returns at once, and users added before it stay in `found`, so a caller should not
// use `found` after an error.
std::optional<std::string> web_users_of(const Json::Value& users, const Json::Value& viewers,
                                        WebUsers& found) {
  for (const auto& [list, name, commands] :
       {std::tuple<const Json::Value&, const char*, bool>{users, "web-users", true},
        std::tuple<const Json::Value&, const char*, bool>{viewers, "web-viewers", false}}) {
    // A setting that is left out is null and names no users; that is no error.
    if (list.isNull()) continue;
    if (!list.isObject()) return std::string("\"") + name + "\" must be {\"NAME\": \"HASH\"}";
    for (const std::string& user : list.getMemberNames()) {
      const Json::Value& hash = list[user];
      if (user.empty() || !hash.isString() || !is_password_hash(hash.asString())) {
        return std::string("\"") + name + "\": the user " + json_string(user) +
               " needs a hash made by kvhost passwd";
      }
      // Names within one JSON object are already distinct, so this catches a name in both lists,
      // where the second entry would otherwise replace the first and its right to command.
      if (found.count(user) != 0) {
        return "the user " + json_string(user) + " is named twice";
      }
      found[user] = WebUser{hash.asString(), commands};
    }
  }
  return std::nullopt;
}

// Members are set up in the order the class declares them: options must come before chart, which
// reads its path, and chart before chart_version. The library is read once, so a newly installed
// one shows up only in a new WebSite.
WebSite::WebSite(WebSiteOptions chosen, SiteState& state, CommandEntry* requests)
    : options(std::move(chosen)),
      site(state),
      commands(requests),
      live(state),
      chart(read_file(options.chart_library)),
      chart_version(chart.empty() ? std::string() : content_version(chart)),
      nobodys_hash(hash_password(random_token()).value_or("")),
      logins(std::make_unique<BackgroundWork>()),
      work(std::make_unique<BackgroundWork>()) {}

// The callback holds `this`, so it is taken away before the members it uses are destroyed.
WebSite::~WebSite() {
  site.on_change(nullptr);
}

void WebSite::serve_on(HttpServer& http) {
  server = &http;
  // One refresh at a time is posted, however many cycles end meanwhile.
  site.on_change([this] {
    // exchange returns the old value: the first change finds false and posts, later ones find true
    // and leave it to the refresh already waiting.
    if (refresh_posted.exchange(true)) return;
    // The flag is cleared before the refresh, not after: a change that arrives while refresh runs
    // then posts another one instead of being lost.
    server.load()->post([this] {
      refresh_posted = false;
      live.refresh();
    });
  });
}

void WebSite::handle(const HttpRequest& request, const HttpServer::Respond& respond) {
  // What anyone may have: the pages' own small files, and the login.
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    const Asset& asset = kAssets[i];
    // Browsers ask for /favicon.ico whatever the page names.
    if (request.path != asset.path &&
        !(request.path == "/favicon.ico" && std::string(asset.path) == "/assets/icon.svg")) {
      continue;
    }
    return respond(kept_file(request, std::string(asset.content_type) + "; charset=utf-8",
                             asset.version, std::string(asset.body)));
  }
  // Any method but POST gets the form. The wanted place is filtered here and again when the form
  // comes back, since the browser could send something else.
  if (request.path == "/login") {
    if (request.method == "POST") return login(request, respond);
    return respond(page(
        200, login_page(options.site, "", place_after_login(form_fields(request.query)["next"]))));
  }
  // Logout has no row in kRoutes, so a GET for it, from a plain link say, ends as 404 and logs
  // nobody out.
  if (request.path == "/logout" && request.method == "POST") return logout(request, respond);

  const Route* route = nullptr;
  // A path ending in "/" matches as a prefix, except "/" itself, which would match everything:
  // "/unit/crac-1" finds the unit row, "/" only the site page. There is no break, so if two rows
  // ever matched, the later one would win.
  for (const Route& each : kRoutes) {
    const std::string path = each.path;
    const bool prefix = path.size() > 1 && path.back() == '/';
    if (prefix ? request.path.rfind(path, 0) == 0 : request.path == path) route = &each;
  }
  if (route == nullptr) return respond(text(404, "not found\n"));
  if (request.method != route->method) return respond(text(405, "method not allowed\n"));
  // The lookup comes after the route and method checks, so an unknown path gives 404 and a wrong
  // method 405 even without a login.
  const Session* session = sessions.find(cookie_token(request), Clock::now());
  if (session == nullptr) {
    // A page asked for without a login comes back once logged in.
    if (request.method == "GET" && request.path.rfind("/api/", 0) != 0 &&
        request.path.rfind("/assets/", 0) != 0 && request.path != "/events") {
      // The path and its query travel as one encoded value: "/alarms" with "days=3" becomes
      // "/alarms?days=3". Unencoded, an "&" in the query would cut it short.
      const std::string place = request.path + (request.query.empty() ? "" : "?" + request.query);
      return respond(redirect("/login?next=" + url_encoded(place)));
    }
    // Scripts, data calls and event streams have no use for a login form, so they get a bare 401.
    return respond(text(401, "log in first\n"));
  }
  // The connection of a logged-in user is one that the server keeps room for.
  const HttpServer::Respond logged_in = [respond](HttpResponse response) {
    response.logged_in = true;
    respond(std::move(response));
  };
  (this->*route->serve)(request, *session, logged_in);
}

void WebSite::login(const HttpRequest& request, const HttpServer::Respond& respond) {
  std::map<std::string, std::string> fields = form_fields(request.body);
  const std::string next = place_after_login(fields["next"]);
  // Asked before begin_check, so a refusal here leaves no check to be ended.
  const auto wait = sessions.wait_for(request.peer, Clock::now());
  if (wait > Clock::duration::zero()) {
    // The cast drops the fraction, so one is added: 1.4 s left is told as 2 s, and nobody is asked
    // back too early.
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1;
    HttpResponse refused = page(429, login_page(options.site,
                                                "登录失败太多 Too many failed logins: wait " +
                                                    std::to_string(seconds) + " s.",
                                                next));
    refused.headers.emplace_back("Retry-After", std::to_string(seconds));
    return respond(std::move(refused));
  }
  // One password check at a time for an address: the next waits for its outcome.
  if (!sessions.begin_check(request.peer)) {
    HttpResponse refused =
        page(429, login_page(options.site,
                             "正在检查 A login from here is being checked: try again in a moment.",
                             next));
    refused.headers.emplace_back("Retry-After", "1");
    return respond(std::move(refused));
  }
  // From here on the address is marked as being checked. Each way out has to call end_check, or
  // later logins from it would keep getting 429.
  const std::string user = fields["username"];
  const std::string password = fields["password"];
  const auto found = options.users.find(user);
  const bool known = found != options.users.end();
  // A name that is nobody's is checked as long as a real one.
  const std::string hash = known ? found->second.hash : nobodys_hash;
  const bool may_command = known && found->second.commands;
  // The job runs after this method has returned, so it takes copies of what it needs from the
  // request.
  const std::string peer = request.peer;
  const bool secure = request.secure;
  // On a thread of their own: a login never waits behind the pages' reading of the history.
  const bool queued =
      logins->run([this, hash, password, known, user, may_command, peer, secure, next, respond] {
        const bool matches = password_matches(hash, password);
        // `known` is needed beside the match: for an unknown name the hash is only a stand-by to
        // spend the time on, and must never open a session.
        const bool right = known && matches;
        // The job works on its copies alone; sessions is touched only after this post, on the
        // server's thread, so it needs no lock here.
        server.load()->post([this, right, user, may_command, peer, secure, next, respond] {
          // Done for both outcomes. A failure is recorded in this same task, so the next login
          // handled on this thread already sees it in wait_for.
          sessions.end_check(peer);
          if (!right) {
            sessions.failed(peer, Clock::now());
            // Only the address is logged: people sometimes type a password into the name field.
            options.log.warning("web: a failed login from " + peer);
            return respond(page(
                401, login_page(options.site, "用户或密码错误 Wrong user or password.", next)));
          }
          sessions.succeeded(peer);
          const std::string token = sessions.open(user, may_command, Clock::now());
          options.log.info("web: " + user + " logged in from " + peer);
          HttpResponse response = redirect(next);
          response.headers.emplace_back("Set-Cookie", session_cookie(token, secure, false));
          // Login is answered before handle builds its wrapper that sets this mark, so it is set
          // by hand.
          response.logged_in = true;
          respond(std::move(response));
        });
      });
  // The job was not taken, so nothing will be posted: the check is ended and the answer given
  // here.
  if (!queued) {
    sessions.end_check(peer);
    respond(page(503, login_page(options.site, "忙 Busy: try again in a moment.", next)));
  }
}

void WebSite::logout(const HttpRequest& request, const HttpServer::Respond& respond) {
  const std::string token = cookie_token(request);
  const Session* session = sessions.find(token, Clock::now());
  // With a session, the form must carry its CSRF token, or 403 leaves the session open. Without
  // one there is nothing to close, and the browser just gets its cookie cleared.
  if (session != nullptr && same_token(form_fields(request.body)["csrf"], session->csrf)) {
    sessions.close(token);
    // After the close, not before: a stream's own test looks its token up in sessions and must no
    // longer find it.
    live.recheck();
  } else if (session != nullptr) {
    return respond(text(403, "the form's token is missing or wrong\n"));
  }
  HttpResponse response = redirect("/login");
  response.headers.emplace_back("Set-Cookie", session_cookie("", request.secure, true));
  respond(std::move(response));
}

void WebSite::site_page(const HttpRequest&, const Session& session,
                        const HttpServer::Respond& respond) {
  respond(page(200, framed_page({options.site, "站点 Site", "site", "/events", session.user,
                                 session.csrf, ""},
                                site_main(site.units()))));
}

void WebSite::unit_page(const HttpRequest& request, const Session& session,
                        const HttpServer::Respond& respond) {
  std::string name;
  SiteState::Unit unit;
  // The path is cut after "/unit/" and decoded, since a name may hold encoded characters. A name
  // that does not decode gets the same 404 as an unknown unit.
  if (!url_decoded(request.path.substr(std::string("/unit/").size()), name) ||
      !site.unit(name, unit)) {
    return respond(text(404, "no such unit\n"));
  }
  respond(page(200, framed_page({options.site, name, "unit", "/events?unit=" + url_encoded(name),
                                 session.user, session.csrf, ""},
                                unit_main(unit, session.commands, options.set_points))));
}

void WebSite::alarms_page(const HttpRequest& request, const Session& session,
                          const HttpServer::Respond& respond) {
  // Live too: every unit's alarms and availability come with the tiles' events.
  const PageFrame frame{options.site, "报警 Alarms", "alarms", "/events",
                        session.user, session.csrf,  ""};
  // The units' stopping and coming back are this run's alone: no history holds them.
  std::vector<ShownChange> silences;
  // What the units raised themselves. With a history database this list is not shown: the log read
  // below takes its place, and only the silences are added to it.
  std::vector<ShownChange> changes;
  for (const SiteState::AlarmChange& change : site.changes()) {
    (change.not_answering ? silences : changes)
        .push_back({change.time, change.unit, change.point, change.raised, change.not_answering});
  }
  if (options.history.empty()) {
    changes.insert(changes.end(), silences.begin(), silences.end());
    in_time_order(changes);
    return respond(
        page(200, framed_page(frame, alarms_main(site.units(), changes,
                                                 "Since kvhost started (no history database)."))));
  }
  // Missing or non-numeric text gives 0 from atoi, which the range test below turns into the
  // default.
  int days = std::atoi(form_fields(request.query)["days"].c_str());
  if (days < 1 || days > kChangesDaysMost) days = kChangesDaysDefault;
  // Counted back from this moment, not from midnight: two days means now less 172800 seconds.
  const std::int64_t from = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count() -
                            std::int64_t{days} * 86400;
  // The frame and the silences go in by value, since the session and the locals may be gone when
  // the job runs. The units are read inside it, so they are as of the reading, not of the request.
  const bool queued = work->run([this, from, days, frame, silences, respond] {
    std::vector<ShownChange> logged;
    std::vector<SiteState::Unit> units = site.units();
    bool cut = false;
    const std::optional<std::string> error = read_alarm_changes(
        options.history, from, kChangesMost, [this] { return work->stopped(); }, logged, cut,
        units);
    // The silences are kept for the whole run, so they are cut to the same days as the log before
    // both are sorted together.
    for (const ShownChange& silence : silences) {
      if (silence.time >= from) logged.push_back(silence);
    }
    in_time_order(logged);
    std::string note = "From the history database's alarm log, the last " + std::to_string(days) +
                       (days == 1 ? " day" : " days") +
                       (cut ? " (the latest " + std::to_string(kChangesMost) + " changes)." : ".");
    // The page is still sent with status 200 and what is at hand; the note says why the log is
    // lacking.
    if (error) note = "The history database cannot be read: " + *error;
    respond(page(200, framed_page(frame, alarms_main(units, logged, note))));
  });
  if (!queued) respond(text(503, "busy: try again in a moment\n"));
}

void WebSite::trends_page(const HttpRequest&, const Session& session,
                          const HttpServer::Respond& respond) {
  // The empty place is the event stream's: this page has none. The script link names the version,
  // which is what lets kept_file answer it for a year.
  respond(
      page(200, framed_page({options.site, "趋势 Trends", "trends", "", session.user, session.csrf,
                             chart.empty() ? "" : "/assets/chart.js?v=" + chart_version},
                            trends_main(site.units(), !options.history.empty(), !chart.empty()))));
}

void WebSite::trend_data(const HttpRequest& request, const Session&,
                         const HttpServer::Respond& respond) {
  if (options.history.empty()) return respond(json(404, "{\"error\":\"no history database\"}"));
  std::map<std::string, std::string> fields = form_fields(request.query);
  TrendRequest trend_request;
  trend_request.unit = fields["unit"];
  trend_request.columns = std::atoi(fields["width"].c_str());
  std::string error;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::optional<std::int64_t> from = parse_time_argument(fields["from"], now, error);
  // A time that is missing or does not parse means the last 24 hours; the text in `error` is not
  // passed on.
  trend_request.from = from.value_or(now - 86400);
  trend_request.to = now + 1;
  // A view into `fields`, which must outlive the loop.
  std::string_view keys = fields["points"];
  while (!keys.empty()) {
    const std::size_t comma = keys.find(',');
    const view::Point* point = view::find_point(keys.substr(0, comma));
    // Unknown and non-numeric keys are skipped without an error, and so are those after the eighth
    // point. Only when none is left does the request fail, below.
    if (point != nullptr && point->numeric && trend_request.points.size() < 8) {
      // The reader takes points by their index in kPoints; find_point returns a pointer into that
      // table, so the difference is the index.
      trend_request.points.push_back(static_cast<std::size_t>(point - view::kPoints.data()));
    }
    keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
  }
  SiteState::Unit unit;
  if (!site.unit(trend_request.unit, unit) || trend_request.points.empty()) {
    return respond(json(400, "{\"error\":\"choose a unit and some of its numeric points\"}"));
  }
  const bool queued = work->run([this, trend_request, respond] {
    Trend trend;
    const std::optional<std::string> failed = read_trend(
        options.history, trend_request, [this] { return work->stopped(); }, trend);
    if (failed) return respond(json(500, "{\"error\":" + json_string(*failed) + "}"));
    respond(json(200, trend_json(trend)));
  });
  if (!queued) respond(json(503, "{\"error\":\"busy\"}"));
}

void WebSite::events(const HttpRequest& request, const Session& session,
                     const HttpServer::Respond& respond) {
  const std::string unit = form_fields(request.query)["unit"];
  const std::string token = cookie_token(request);
  // Both limits are tested before live.open, so a refused page never counts. Sessions that may
  // command are held only to the first.
  if (live.open_for(token) >= kStreamsPerSession ||
      (!session.commands && live.open_for_viewers() >= kStreamsForViewers)) {
    return respond(text(503, "too many pages open for this login: close one\n"));
  }
  // The stream keeps its session from going idle, and ends with it: at logout, after the
  // longest time, or when newer sessions push it out.
  std::shared_ptr<EventSource> stream = live.open(
      unit, [this, token] { return sessions.find(token, Clock::now()) != nullptr; }, token,
      session.commands);
  if (!stream) return respond(text(404, "no such unit\n"));
  HttpResponse response;
  response.content_type = "text/event-stream; charset=utf-8";
  response.events = std::move(stream);
  respond(std::move(response));
}

void WebSite::session_check(const HttpRequest&, const Session& session,
                            const HttpServer::Respond& respond) {
  respond(json(200, "{\"user\":" + json_string(session.user) + "}"));
}

void WebSite::chart_script(const HttpRequest& request, const Session&,
                           const HttpServer::Respond& respond) {
  if (chart.empty()) return respond(text(404, "the charting library is not installed\n"));
  // The library is copied into the response, and the member stays whole for the next request.
  respond(kept_file(request, "text/javascript; charset=utf-8", chart_version, chart));
}

void WebSite::command(const HttpRequest& request, const Session& session,
                      const HttpServer::Respond& respond) {
  // The token comes in a header of its own, which a plain form on another site cannot set. It is
  // tested before the body is parsed.
  if (!same_token(std::string(request.header("x-csrf-token")), session.csrf)) {
    return respond(json(403, "{\"error\":\"the CSRF token is missing or wrong\"}"));
  }
  if (!session.commands) {
    return respond(json(403, "{\"error\":\"this user may look, not command\"}"));
  }
  if (commands == nullptr) return respond(json(503, "{\"error\":\"commands are off\"}"));
  std::map<std::string, std::string> fields = form_fields(request.body);
  const std::string unit = fields["unit"];
  SiteState::Unit known;
  if (!site.unit(unit, known)) return respond(json(404, "{\"error\":\"no such unit\"}"));
  // The value as it was typed: the one reading of every origin decides what it is.
  std::vector<std::string> words{fields["command"]};
  // count tells a missing value from an empty one: without the field the command is one word, with
  // an empty field it is two.
  if (fields.count("value") != 0) words.push_back(fields["value"]);
  ParsedCommand parsed =
      parse_command(words, CommandScope::operation, CommandRules{options.set_points, {}});
  if (!parsed.command) {
    return respond(json(400, "{\"error\":" + json_string(parsed.refusal) + "}"));
  }
  const std::optional<UnitCommand>& action = parsed.command;
  // Logged only once the unit is known to exist and the command has parsed, so the line holds the
  // command as understood, not the raw text.
  options.log.info("web: " + session.user + " asks " + unit + ": " + command_text(*action));
  // The answer comes later, through the callback, which therefore keeps its own copy of respond.
  // An outcome gives 200; a refusal gives 409, unlike the 400 above for a command that could not
  // be read.
  const bool queued = commands->submit(
      unit, *action, "from the web page by " + session.user,
      [respond](const CommandAnswer& answer) {
        if (answer.outcome) {
          return respond(
              json(200, "{\"outcome\":" + json_string(outcome_text(*answer.outcome)) + "}"));
        }
        respond(json(409, "{\"error\":" + json_string(answer.refusal) + "}"));
      });
  if (!queued) respond(json(503, "{\"error\":\"too many commands waiting; try again\"}"));
}

}  // namespace kv::app
