// Prometheus metrics: each unit's figures and the line's, on /metrics.
#include <memory>
#include <optional>

#include "app/outputs/output.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/setting_error.h"
#include "app/sinks/metrics_sink.h"
#include "app/web/listen_address.h"
#include "app/web/metrics_endpoint.h"

namespace kv::app {
namespace {

struct MetricsValues {
  std::string listen;  // [HOST:]PORT; empty: no metrics
};

// clang-format off
constexpr KeyRow<MetricsValues> kKeys[] = {
  {"metrics-listen", &MetricsValues::listen, "serve Prometheus metrics on [HOST:]PORT (default host 127.0.0.1)"},
};
// clang-format on
static_assert(well_formed(kKeys), "one row per key, each named once");

class MetricsOutput : public Output {
 public:
  std::vector<SettingKey> keys() override { return bind_keys(kKeys, values); }

  std::vector<std::string> check(const Settings& settings) override {
    if (values.listen.empty()) return {};
    std::string error;
    // Named here as it was given; the text holds the value, which is kept as it is.
    address =
        parse_listen_address(values.listen, setting_error(settings, "{metrics-listen}"), error);
    if (!address) return {literal(error)};
    option = setting_error(settings, "{metrics-listen}");
    return {};
  }

  std::vector<std::string> describe(const SiteFacts&) const override {
    if (!address) return {"metrics: none"};
    return {"metrics: /metrics on " + address->text()};
  }

  std::vector<std::string> site_keys() const override { return {"set-point-limits"}; }

  void build(const OutputContext& context, RunParts& parts) const override {
    if (!address) return;
    auto sink = std::make_unique<MetricsSink>(set_point_limits_of(context.site.settings),
                                              context.site.site, parts.forwarding);
    const MetricsSink* metrics = sink.get();
    parts.add_sink(std::move(sink));
    parts.serve({*address, option, "/metrics", answering([metrics](const HttpRequest& request) {
                   return serve_metrics(*metrics, request);
                 })});
  }

 private:
  MetricsValues values;
  std::optional<ListenAddress> address;  // once checked
  std::string option;                    // as errors name it
};

}  // namespace

std::unique_ptr<Output> metrics_output() {
  return std::make_unique<MetricsOutput>();
}

}  // namespace kv::app
