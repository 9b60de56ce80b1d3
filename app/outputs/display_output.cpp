// Standard output: what poll prints for each completed cycle.
#include <memory>

#include "app/outputs/output.h"
#include "app/sinks/influx_format.h"
#include "app/sinks/ndjson_printer.h"
#include "app/sinks/view_printer.h"

namespace kv::app {
namespace {

struct DisplayValues {
  bool pretty = false;
  std::string format = "view";  // view: the 801 text; ndjson: one tagged object per cycle;
                                // influx: InfluxDB line protocol; none: nothing
};

// clang-format off
constexpr KeyRow<DisplayValues> kKeys[] = {
  {"pretty", &DisplayValues::pretty, "print each view indented instead of as one line"},
  {"format", &DisplayValues::format, "view: the view of each cycle; ndjson: one object per cycle naming its unit (the form for several units); influx: InfluxDB line protocol; none: nothing (the other outputs only)"},
};
// clang-format on
static_assert(well_formed(kKeys), "one row per key, each named once");

// The view as it is (one unit), a JSON object naming the unit (several, or ndjson), InfluxDB
// line protocol, or nothing (the other outputs only).
enum class Display { view, ndjson, influx, none };

// `--format none`: standard output gets nothing; the outputs beside the display still run.
class NoDisplay : public CycleSink {
  bool cycle_completed(const CompletedCycle&) override { return true; }
};

class DisplayOutput : public Output {
 public:
  std::vector<SettingKey> keys() override { return bind_keys(kKeys, values); }

  std::vector<std::string> check(const Settings&) override {
    const std::string& format = values.format;
    if (format != "view" && format != "ndjson" && format != "influx" && format != "none") {
      return {"{format} must be view, ndjson, influx or none"};
    }
    return {};
  }

  std::vector<std::string> describe(const SiteFacts& site) const override {
    switch (display(site.units.size())) {
      case Display::view:
        return {std::string("standard output: the view of each cycle") +
                (values.pretty ? ", indented" : "")};
      case Display::ndjson:
        return {"standard output: one JSON object per cycle, naming its unit"};
      case Display::influx:
        return {"standard output: InfluxDB line protocol"};
      case Display::none:
        return {"standard output: nothing (the other outputs only)"};
    }
    return {};
  }

  std::vector<std::string> site_keys() const override { return {}; }

  void build(const OutputContext& context, RunParts& parts) const override {
    // Watch's screen takes the place of what the settings choose.
    if (context.screen != nullptr) return parts.add_display(*context.screen);
    switch (display(context.site.units.size())) {
      case Display::view:
        return parts.add_sink(std::make_unique<ViewPrinter>(context.out, values.pretty));
      case Display::ndjson:
        return parts.add_sink(std::make_unique<NdjsonPrinter>(context.out));
      case Display::influx:
        return parts.add_sink(
            std::make_unique<InfluxPrinter>(context.out, context.site.site, context.log));
      case Display::none:
        return parts.add_sink(std::make_unique<NoDisplay>());
    }
  }

 private:
  Display display(std::size_t units) const {
    if (values.format == "none") return Display::none;
    if (values.format == "influx") return Display::influx;
    // One unit prints its views as it always has; several are told apart by the tagged form.
    if (units > 1 || values.format == "ndjson") return Display::ndjson;
    return Display::view;
  }

  DisplayValues values;
};

}  // namespace

std::unique_ptr<Output> display_output() {
  return std::make_unique<DisplayOutput>();
}

}  // namespace kv::app
