#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <jsoncpp/json/value.h>

#include "app/base/log.h"
#include "app/base/unit_command.h"
#include "app/web/background_work.h"
#include "app/web/http_server.h"
#include "app/web/live_events.h"
#include "app/web/sessions.h"
#include "app/web/site_state.h"

namespace kv::app {

struct WebSiteOptions {
  std::string site;  // the site's name, in every page's title and header
  WebUsers users;
  std::string history;  // the history database (FILE.db), or empty
  std::string chart_library = "/usr/share/javascript/chart.js/chart.min.js";
  // The poller's log: a line per login and per command asked for, never a secret.
  Log log;
  SetPointLimits set_points;  // what a command may set, and what the unit pages offer
};

// The site's web pages: login, the site, each unit, alarms, trends, their live stream, and
// the commands, which go to the poller through `commands` and are answered with the unit's
// outcome. Every page and stream needs a session; every command a session that may command
// and its CSRF token. Runs on the server's thread, the slow work on its own.
class WebSite {
 public:
  WebSite(WebSiteOptions options, SiteState& site, CommandEntry* commands);
  ~WebSite();

  // Serves on `server`'s thread from now on: the site's changes reach its streams.
  void serve_on(HttpServer& server);
  void handle(const HttpRequest& request, const HttpServer::Respond& respond);

 private:
  struct Route;
  static const Route kRoutes[];

  void login(const HttpRequest& request, const HttpServer::Respond& respond);
  void logout(const HttpRequest& request, const HttpServer::Respond& respond);
  void site_page(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void unit_page(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void alarms_page(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void trends_page(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void trend_data(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void events(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void command(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void session_check(const HttpRequest&, const Session&, const HttpServer::Respond&);
  void chart_script(const HttpRequest&, const Session&, const HttpServer::Respond&);

  WebSiteOptions options;
  SiteState& site;
  CommandEntry* commands;
  Sessions sessions;
  LiveEvents live;
  std::string chart;  // the charting library, or empty when it is not installed
  std::string chart_version;
  std::string nobodys_hash;
  // Set on the poller's thread (a reload may hand the site another server), read on others.
  std::atomic<HttpServer*> server{nullptr};
  std::atomic<bool> refresh_posted{false};
  // Last, stopped first: the password checks, and the pages' reading of the history.
  std::unique_ptr<BackgroundWork> logins;
  std::unique_ptr<BackgroundWork> work;
};

// The users of the settings file: "web-users" may command, "web-viewers" only look. The
// error, or nothing.
std::optional<std::string> web_users_of(const Json::Value& users, const Json::Value& viewers,
                                        WebUsers& found);

}  // namespace kv::app
