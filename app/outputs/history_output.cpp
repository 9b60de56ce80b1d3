// The history: each unit's records in a database or a folder, their retention, and --resume.
// Its keys are the settings' own (setting_keys.cpp): the pages' trends, MQTT's alarm times and
// --resume read the history too.
#include <memory>

#include "app/outputs/check_words.h"
#include "app/outputs/output.h"

namespace kv::app {
namespace {

class HistoryOutput : public Output {
 public:
  std::vector<SettingKey> keys() override { return {}; }
  std::vector<std::string> check(const Settings&) override { return {}; }

  std::vector<std::string> describe(const SiteFacts& site) const override {
    const Settings& s = site.settings;
    return {"history: " + or_none(s.history), retention_line(s), "resume: " + or_none(s.resume)};
  }

  std::vector<std::string> site_keys() const override {
    return {"history", "keep-days", "keep-records", "resume"};
  }

  void build(const OutputContext& context, RunParts& parts) const override {
    const Settings& s = context.site.settings;
    std::vector<std::string> names;
    for (const UnitChoice& unit : context.site.units) names.push_back(unit.name);
    const Retention retention{s.keep_days, s.keep_records, s.keep_rollups_days};
    SiteStores& stores = parts.stores;
    stores.history = std::make_unique<UnitStores>(s.history, StoreAccess::store, retention, names);
    stores.resume = !s.resume.empty();
    // Resuming from the history being written takes its own stores, not a second opening.
    if (stores.resume && s.resume != s.history) {
      stores.own_resume =
          std::make_unique<UnitStores>(s.resume, StoreAccess::resume, Retention{}, names);
    }
  }

 private:
  static std::string retention_line(const Settings& s) {
    if (s.history.empty()) return "retention: no history";
    std::string text;
    if (s.keep_days > 0) {
      text = "records more than " + count_text(s.keep_days, "day", "days") + " old";
    }
    if (s.keep_records > 0) {
      text += (text.empty() ? "" : " and ") + std::string("all but the ") +
              std::to_string(s.keep_records) + " newest of each unit";
    }
    return "retention: " + (text.empty() ? "every record kept" : text + " removed");
  }
};

}  // namespace

std::unique_ptr<Output> history_output() {
  return std::make_unique<HistoryOutput>();
}

}  // namespace kv::app
