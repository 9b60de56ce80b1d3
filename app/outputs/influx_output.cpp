// InfluxDB: each round's records as line protocol, posted to its write API.
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/base/history_path.h"
#include "app/base/round_time.h"
#include "app/base/setup_error.h"
#include "app/outputs/output.h"
#include "app/settings/setting_error.h"
#include "app/sinks/history_feed.h"
#include "app/sinks/influx_sink.h"
#include "app/sinks/influx_target.h"

namespace kv::app {
namespace {

struct InfluxValues {
  std::string url;    // the write URL; empty: none
  std::string token;  // settings file only; never printed
};

// clang-format off
constexpr KeyRow<InfluxValues> kKeys[] = {
  {"influx",       &InfluxValues::url,   "write every cycle to InfluxDB: http[s]://HOST:PORT/write?db=NAME (1.x) or http[s]://HOST:PORT/api/v2/write?org=ORG&bucket=BUCKET (2.x)"},
  {"influx-token", &InfluxValues::token, "InfluxDB token, sent as \"Authorization: Token ...\" (settings file only)", KeyUse::secret, nullptr, "the InfluxDB token"},
};
// clang-format on
static_assert(well_formed(kKeys), "one row per key, each named once");

// With a history database and rounds of whole seconds, the database is fed from the history,
// whose records keep their round's second: nothing waits in memory, and an outage or a
// restart loses nothing. Other rounds (times of milliseconds, or none) are fed live.
bool fed_from_history(const Settings& settings) {
  return names_database(settings.history) &&
         precision_of(settings.interval_duration()) == TimePrecision::seconds;
}

class InfluxOutput : public Output {
 public:
  std::vector<SettingKey> keys() override { return bind_keys(kKeys, values); }

  std::vector<std::string> check(const Settings& settings) override {
    if (values.url.empty()) return {};
    option = setting_error(settings, "{influx}");
    std::string error;
    target =
        parse_influx_url(values.url, precision_of(settings.interval_duration()), option, error);
    if (!target) return {literal(error)};
    return {};
  }

  std::vector<std::string> describe(const SiteFacts& site) const override {
    if (!target) return {"influx: none"};
    return {"influx: " + values.url + (values.token.empty() ? "" : ", with a token") +
            (fed_from_history(site.settings)
                 ? ", fed from the history (its cursor kept there)"
                 : ", up to 20000 lines waiting in memory while it is away")};
  }

  std::vector<std::string> site_keys() const override { return {"interval"}; }

  void build(const OutputContext& context, RunParts& parts) const override {
    if (!target) return;
    InfluxOptions options;
    options.site = context.site.site;
    options.token = values.token;
    const Settings& settings = context.site.settings;
    if (fed_from_history(settings)) {
      options.feed = std::make_shared<HistoryFeed>(settings.history, "influx " + values.url,
                                                   target->where, parts.forwarding->add("influx"));
    }
    try {
      parts.add_sink(std::make_unique<InfluxSink>(*target, std::move(options)));
    } catch (const std::runtime_error& failure) {
      throw SetupError(option + ": " + failure.what());
    }
  }

 private:
  InfluxValues values;
  std::optional<InfluxTarget> target;  // once checked
  std::string option;                  // as errors name it
};

}  // namespace

std::unique_ptr<Output> influx_output() {
  return std::make_unique<InfluxOutput>();
}

}  // namespace kv::app
