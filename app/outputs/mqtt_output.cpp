// MQTT: each unit's state, alarms and availability, commands on PREFIX/NAME/set, and Home
// Assistant's discovery.
#include <memory>
#include <optional>

#include "app/base/key_file.h"
#include "app/base/net_address.h"
#include "app/outputs/output.h"
#include "app/outputs/raised_alarms.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/setting_checks.h"
#include "app/settings/setting_error.h"
#include "app/sinks/mqtt_sink.h"

namespace kv::app {
namespace {

struct MqttValues {
  std::string url;  // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; empty: no MQTT
  std::string prefix = "kvhost";
  bool command = false;
  std::string cafile;
  std::string certfile;  // mqtts: kvhost's client certificate and its key
  std::string keyfile;
  bool discovery = false;  // Home Assistant's discovery configs
  std::string discovery_prefix = "homeassistant";
  std::string username;
  std::string password;
};

// clang-format off
constexpr KeyRow<MqttValues> kKeys[] = {
  {"mqtt",          &MqttValues::url,       "publish to this MQTT broker: mqtt://HOST[:PORT] or mqtts://HOST[:PORT]"},
  {"mqtt-prefix",   &MqttValues::prefix,    "first levels of the MQTT topics (default: kvhost)"},
  {"mqtt-command",  &MqttValues::command,   "accept commands on PREFIX/SITE/NAME/set"},
  {"mqtt-cafile",   &MqttValues::cafile,    "CA certificates for mqtts:// (default: the system's)"},
  {"mqtt-certfile", &MqttValues::certfile,  "mqtts://: kvhost's client certificate (PEM), for a broker that asks for one"},
  {"mqtt-keyfile",  &MqttValues::keyfile,   "mqtts://: the private key of --mqtt-certfile (PEM, unencrypted)"},
  {"mqtt-discovery", &MqttValues::discovery, "publish Home Assistant's MQTT discovery configs for every unit"},
  {"mqtt-discovery-prefix", &MqttValues::discovery_prefix, "the discovery topics' first level (default: homeassistant)"},
  {"mqtt-username", &MqttValues::username,  "MQTT user name (settings file only)", KeyUse::file_only},
  {"mqtt-password", &MqttValues::password,  "MQTT password (settings file only)", KeyUse::secret, nullptr, "the MQTT password"},
};
// clang-format on
static_assert(well_formed(kKeys), "one row per key, each named once");

// MQTT reserves + and # as wildcards for subscriptions, and a topic that is published to may not
// hold them. So "plant/kv" passes, while "plant/#" and an empty prefix fail.
bool usable_topic(const std::string& prefix) {
  return !prefix.empty() && prefix.find_first_of("+#") == std::string::npos;
}

// MQTT as one of the site's outputs. check() must run before describe() and build(): it fills
// `broker` and `key_option`, which those two read as const methods. An empty `broker` after a
// check without faults means no URL was set, and then describe() says "none" and build() adds no
// sink.
class MqttOutput : public Output {
 public:
  std::vector<SettingKey> keys() override { return bind_keys(kKeys, values); }

  // Gathers the faults instead of returning at the first, so one run shows all that need mending.
  // The order of the tests is the order in which they are reported.
  std::vector<std::string> check(const Settings& settings) override {
    const MqttValues& v = values;
    std::vector<std::string> found;
    // Only keys that are empty or off by default are tested here. The two prefixes have defaults,
    // so a value in them doesn't show that MQTT was wanted.
    if (v.url.empty() && (v.command || !v.cafile.empty() || !v.certfile.empty() ||
                          !v.keyfile.empty() || v.discovery)) {
      found.push_back(
          "{mqtt-command}, {mqtt-cafile}, {mqtt-certfile}, {mqtt-keyfile} and {mqtt-discovery} "
          "need {mqtt}");
    }
    // The two tests of emptiness differ only when exactly one file is given; both or neither
    // passes.
    if (v.certfile.empty() != v.keyfile.empty()) {
      found.push_back("{mqtt-certfile} and {mqtt-keyfile} go together");
    }
    if (!usable_topic(v.prefix)) found.push_back("{mqtt-prefix} must be a topic without + or #");
    if (!usable_topic(v.discovery_prefix)) {
      found.push_back("{mqtt-discovery-prefix} must be a topic without + or #");
    }
    // The key file is left out of this loop because tls_key_fault() below judges it. The pairs
    // hold references into `values`, so no path is copied.
    for (const auto& [name, path] :
         {std::pair<const char*, const std::string&>{"mqtt-cafile", v.cafile},
          {"mqtt-certfile", v.certfile}}) {
      if (path.empty()) continue;
      // Tested through tls_file_path(), as build() does, so the path checked here is the path the
      // sink is given.
      if (const std::optional<std::string> why = unreadable_file(tls_file_path(path))) {
        // The path goes through literal() so that braces in it are kept as text, while
        // {mqtt-cafile} or {mqtt-certfile} in front stays a key to be named.
        found.push_back("{" + std::string(name) + "} " + literal(quoted_key(path)) +
                        ": cannot read it: " + *why);
      }
    }
    // Set whether or not there is a URL, and before the key is judged, since build() passes the
    // same name to usable_tls_key().
    key_option = setting_error(settings, "{mqtt-keyfile}");
    if (const std::optional<std::string> fault = tls_key_fault(v.keyfile, key_option)) {
      // The fault was made with `key_option`, so no {mqtt-keyfile} is put in front, unlike the
      // URL's error below.
      found.push_back(literal(*fault));
    }
    if (!v.url.empty()) {
      std::string error;
      broker = parse_mqtt_url(v.url, error);
      if (!broker) found.push_back("{mqtt} " + literal(error));
    }
    return found;
  }

  std::vector<std::string> describe(const SiteFacts& site) const override {
    if (!broker) return {"mqtt: none"};
    const MqttValues& v = values;
    // With the default prefix and a site called "plant" this is "kvhost/plant/", and commands are
    // then listed under "kvhost/plant/NAME/set".
    const std::string topics = v.prefix + "/" + site.site + "/";
    std::string text = "mqtt: broker " + HostPort{broker->host, broker->port}.text() +
                       (broker->tls ? " over TLS" : "") + ", topics under " + topics;
    if (v.command) text += ", commands taken on " + topics + "NAME/set";
    if (v.discovery) {
      text += ", Home Assistant discovery under " + v.discovery_prefix + "/COMPONENT/" + site.site +
              "/";
    }
    if (!v.certfile.empty()) text += ", client certificate " + v.certfile;
    if (!v.username.empty()) text += ", user " + v.username;
    // Says only that there is a password; its value must stay out of this listing.
    if (!v.password.empty()) text += ", with a password";
    return {text};
  }

  // build() reads the set point limits for the sink and the history for the alarms it seeds, so a
  // reload that changes either must build this output anew.
  std::vector<std::string> site_keys() const override { return {"set-point-limits", "history"}; }

  void build(const OutputContext& context, RunParts& parts) const override {
    if (!broker) return;
    const MqttValues& v = values;
    MqttOptions options;
    options.prefix = v.prefix;
    options.site = context.site.site;
    options.commands = v.command;
    options.cafile = tls_file_path(v.cafile);
    options.certfile = tls_file_path(v.certfile);
    options.keyfile = usable_tls_key(v.keyfile, key_option, context.log);
    options.discovery = v.discovery;
    options.discovery_prefix = v.discovery_prefix;
    options.username = v.username;
    options.password = v.password;
    options.set_points = set_point_limits_of(context.site.settings);
    auto mqtt = std::make_unique<MqttSink>(options, *broker, context.commands, context.log);
    // Seeding and connect_unit() need the MqttSink itself, so both come before the move into
    // `parts`, which leaves `mqtt` null. Each unit's alarms are handed over before that unit is
    // connected.
    seed_alarms(*mqtt, context.site.settings.history, context.site.units);
    for (const UnitChoice& unit : context.site.units) mqtt->connect_unit(unit.name);
    parts.add_sink(std::move(mqtt));
  }

 private:
  MqttValues values;
  std::optional<MqttAddress> broker;  // once checked: the broker of --mqtt
  std::string key_option;             // --mqtt-keyfile as errors name it
};

}  // namespace

std::unique_ptr<Output> mqtt_output() {
  return std::make_unique<MqttOutput>();
}

}  // namespace kv::app
