#include "app/outputs/site_outputs.h"

#include "app/outputs/output_registry.h"
#include "app/settings/setting_checks.h"
#include "app/settings/setting_keys.h"

namespace kv::app {

SiteOutputs::SiteOutputs() : outputs(registered_outputs()) {}

std::vector<SettingKey> SiteOutputs::keys() {
  std::vector<SettingKey> all;
  for (const std::unique_ptr<Output>& output : outputs) {
    const std::vector<SettingKey> own = output->keys();
    all.insert(all.end(), own.begin(), own.end());
  }
  return all;
}

std::vector<std::string> SiteOutputs::problems(const Settings& settings) {
  std::vector<std::string> found;
  for (const std::unique_ptr<Output>& output : outputs) {
    if (holds_control_character(output->keys())) continue;
    const std::vector<std::string> own = output->check(settings);
    found.insert(found.end(), own.begin(), own.end());
  }
  return found;
}

std::vector<std::string> SiteOutputs::describe(const SiteFacts& site) const {
  std::vector<std::string> lines;
  for (const std::unique_ptr<Output>& output : outputs) {
    const std::vector<std::string> own = output->describe(site);
    lines.insert(lines.end(), own.begin(), own.end());
  }
  return lines;
}

RunParts SiteOutputs::build(const OutputContext& context) const {
  RunParts parts;
  for (const std::unique_ptr<Output>& output : outputs) output->build(context, parts);
  return parts;
}

std::vector<std::string> site_settings_reference() {
  Settings defaults;
  SiteOutputs outputs;
  std::vector<SettingKey> keys = common_keys(defaults);
  const std::vector<SettingKey> theirs = outputs.keys();
  keys.insert(keys.end(), theirs.begin(), theirs.end());
  return settings_reference(keys);
}

std::vector<KnownKey> site_key_names() {
  std::vector<KnownKey> names = common_key_names();
  SiteOutputs outputs;
  const std::vector<KnownKey> theirs = names_of(outputs.keys());
  names.insert(names.end(), theirs.begin(), theirs.end());
  return names;
}

}  // namespace kv::app
