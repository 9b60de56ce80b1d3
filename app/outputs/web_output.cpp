// The site's web pages: the units, their alarms and trends, live, and their commands.
#include <memory>
#include <optional>
#include <utility>

#include "app/base/key_file.h"
#include "app/base/text_checks.h"
#include "app/outputs/check_words.h"
#include "app/outputs/output.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/setting_checks.h"
#include "app/settings/setting_error.h"
#include "app/web/listen_address.h"
#include "app/web/site_state.h"
#include "app/web/web_site.h"

namespace kv::app {
namespace {

// The raw settings as the keys bind them; WebOutput::check turns them into an address and users.
struct WebValues {
  std::string listen;  // [HOST:]PORT; empty: no web pages
  std::string cert;    // HTTPS: certificate chain and key (PEM)
  std::string key;
  // {"NAME": "HASH"}: who may log in and command, and who may log in and only look.
  Json::Value users{Json::nullValue};
  Json::Value viewers{Json::nullValue};
};

// clang-format off
constexpr KeyRow<WebValues> kKeys[] = {
  {"web-listen",  &WebValues::listen,  "serve the site's web pages on [HOST:]PORT (default host 127.0.0.1); users in \"web-users\""},
  {"web-cert",    &WebValues::cert,    "the web pages over HTTPS: certificate chain (PEM)"},
  {"web-key",     &WebValues::key,     "the web pages over HTTPS: private key (PEM)"},
  {"web-users",   &WebValues::users,   "who may log in to the web pages and command: {\"NAME\": \"HASH\"} (settings file only; kvhost passwd NAME prints a HASH)", KeyUse::secret, "object", "the web users' password hashes"},
  {"web-viewers", &WebValues::viewers, "who may log in to the web pages and only look: {\"NAME\": \"HASH\"} (settings file only)", KeyUse::secret, "object", "the web users' password hashes"},
};
// clang-format on
static_assert(well_formed(kKeys), "one row per key, each named once");

// Whether a name of `list` (an object of users) holds a control character: it would reach the
// log at each login.
bool names_hold_control(const Json::Value& list) {
  // Another shape has no member names to ask for; check passes it on to web_users_of.
  if (!list.isObject()) return false;
  for (const std::string& name : list.getMemberNames()) {
    if (has_control_character(name)) return true;
  }
  return false;
}

// check parses the values into the address, the users and the option names, and describe and build
// work from those, so check must run first. An empty `address` is the sign of no web pages for
// both. build ties three objects together: the state that takes in the cycles, the site that reads
// it, and the route that hands requests to the site.
class WebOutput : public Output {
 public:
  std::vector<SettingKey> keys() override { return bind_keys(kKeys, values); }

  std::vector<std::string> check(const Settings& settings) override {
    const WebValues& v = values;
    std::vector<std::string> found;
    // Without web-listen the other web settings are not checked at all, and `address` stays empty.
    if (v.listen.empty()) return found;
    // The option's name is kept for build too, where the route carries it for errors in listening.
    option = setting_error(settings, "{web-listen}");
    std::string error;
    address = parse_listen_address(v.listen, option, error);
    // The parser was given the finished option name, so its message is wrapped in literal() and
    // not read again for {key} names.
    if (!address) found.push_back(literal(error));
    // The three tests are a chain: names are screened first so that no later message repeats one
    // with a control character, then web_users_of fills `users`, and only a list without a fault
    // can be reported as empty.
    if (names_hold_control(v.users) || names_hold_control(v.viewers)) {
      found.push_back("{web-users} and {web-viewers}: a name holds a control character");
    } else if (std::optional<std::string> fault = web_users_of(v.users, v.viewers, users)) {
      found.push_back(literal(settings.file.empty() ? *fault : settings.file + ": " + *fault));
    } else if (users.empty()) {
      found.push_back(
          "{web-listen}: nobody may log in; add \"web-users\": " + literal("{\"NAME\": \"HASH\"}") +
          " to the settings file (kvhost passwd NAME prints the entry)");
    }
    // True when exactly one of the two is given; both or neither pass.
    if (v.cert.empty() != v.key.empty()) found.push_back("{web-cert} and {web-key} go together");
    if (!v.cert.empty()) {
      if (const std::optional<std::string> why = unreadable_file(tls_file_path(v.cert))) {
        found.push_back("{web-cert} " + literal(quoted_key(v.cert)) + ": cannot read it: " + *why);
      }
    }
    // Kept for build, which names the same option when it loads the key.
    key_option = setting_error(settings, "{web-key}");
    if (const std::optional<std::string> fault = tls_key_fault(v.key, key_option)) {
      found.push_back(literal(*fault));
    }
    return found;
  }

  std::vector<std::string> describe(const SiteFacts&) const override {
    if (!address) return {"web pages: none"};
    // Users and viewers share one map, told apart by `commands`: 3 entries of which 1 commands are
    // listed as 1 who may command and 2 who only look.
    std::size_t commanding = 0;
    for (const auto& [name, user] : users) commanding += user.commands ? 1 : 0;
    return {"web pages: " + std::string(values.cert.empty() ? "http://" : "https://") +
            address->text() + "/, " +
            count_text(commanding, "user who may command", "users who may command") + ", " +
            count_text(users.size() - commanding, "who only looks", "who only look")};
  }

  // build copies both into the WebSite's options, so a change of either needs a new site.
  std::vector<std::string> site_keys() const override { return {"set-point-limits", "history"}; }

  void build(const OutputContext& context, RunParts& parts) const override {
    if (!address) return;
    std::vector<std::pair<std::string, int>> names;
    // The state is set up with each unit's name and slave address, in the order of the site's
    // units.
    for (const UnitChoice& unit : context.site.units) names.emplace_back(unit.name, unit.slave);
    auto state = std::make_unique<SiteState>(names);
    WebSiteOptions options;
    options.site = context.site.site;
    options.users = users;
    // Only a database is read for trends and alarm changes, not a folder of record files.
    const std::string& history = context.site.settings.history;
    // Something must stand before the ending: "site.db" is taken, while ".db" alone, with its 3
    // characters, is not. Otherwise `options.history` stays unset.
    if (history.size() > 3 && history.compare(history.size() - 3, 3, ".db") == 0) {
      options.history = history;
    }
    options.log = context.log;
    options.set_points = set_point_limits_of(context.site.settings);
    // The site refers to the state by reference. Moving the unique_ptr into the sinks later does
    // not move the state itself, so the reference stays good.
    auto site = std::make_shared<WebSite>(std::move(options), *state, context.commands);
    // The route's callbacks hold this plain pointer, not a share of the site. It stays valid
    // because parts.keep holds the site, and RunParts stops the servers before it lets the kept
    // parts go.
    WebSite* pages = site.get();
    // The nullptr path makes this the route for every path that no other route on the address
    // claims.
    HttpRoute route{*address, option, nullptr,
                    [pages](const HttpRequest& request, const HttpServer::Respond& respond) {
                      pages->handle(request, respond);
                    }};
    // The certificate alone decides on HTTPS here, since check has already required the key beside
    // it.
    if (!values.cert.empty()) {
      route.tls =
          TlsFiles{tls_file_path(values.cert), usable_tls_key(values.key, key_option, context.log)};
    }
    // The site gets its server only once that server listens, which is after build has returned.
    route.listening = [pages](HttpServer& server) { pages->serve_on(server); };
    parts.serve(std::move(route));
    // The state goes to the sinks and the site to the kept parts, which are destroyed first, so
    // the site never outlives the state it reads.
    parts.add_sink(std::move(state));
    parts.keep(std::move(site));
  }

 private:
  WebValues values;
  // Empty when web-listen is not given or cannot be parsed.
  std::optional<ListenAddress> address;  // once checked
  std::string option;                    // as errors name it
  std::string key_option;                // --web-key as errors name it
  WebUsers users;
};

}  // namespace

std::unique_ptr<Output> web_output() {
  return std::make_unique<WebOutput>();
}

}  // namespace kv::app
