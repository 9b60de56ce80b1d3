/*
 * Runs each step of a site's start over one list of outputs: their keys are gathered, their values
 * checked, then they are described or built into a RunParts. An output's place in the list is its
 * identity: build opens one slot of parts per place, and renewed answers with one flag per place.
 * Checking comes before describing and building, since outputs such as the web pages keep what
 * check parsed and build from that. A reload passes the flags of renewed to build as `chosen`. The
 * keys point into the outputs' own values, so they are good only while the SiteOutputs lives.
 */
#include "app/outputs/site_outputs.h"

#include <algorithm>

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
    // Skipped whole, without a message here: control_character_problems words that fault by the
    // key's name alone.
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

RunParts SiteOutputs::build(const OutputContext& context, const std::vector<bool>& chosen,
                            std::shared_ptr<ForwardBoard> forwarding) const {
  RunParts parts;
  // Set before the loop, so that an output's build already finds the running site's board in
  // `parts`.
  if (forwarding) parts.forwarding = std::move(forwarding);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    // Called for a skipped output too: its empty slot keeps place i in the parts equal to place i
    // in the registry.
    parts.next_output();
    // An empty `chosen` builds all; {false, true} builds only place 1, and a place past its end is
    // skipped.
    if (chosen.empty() || (i < chosen.size() && chosen[i])) outputs[i]->build(context, parts);
  }
  return parts;
}

std::vector<bool> SiteOutputs::renewed(SiteOutputs& running, Settings& running_settings,
                                       Settings& settings, std::vector<std::string>& changed) {
  std::vector<bool> anew(outputs.size(), false);
  // One setting may renew several outputs but is named once: a changed "history" marks the web
  // pages and SNMP, and adds one name.
  const auto note = [&changed](const std::string& name) {
    if (std::find(changed.begin(), changed.end(), name) == changed.end()) changed.push_back(name);
  };
  for (std::size_t i = 0; i < outputs.size() && i < running.outputs.size(); ++i) {
    const std::vector<SettingKey> own = outputs[i]->keys();
    const std::vector<SettingKey> before = running.outputs[i]->keys();
    // Both lists come from the same kind of output, so keys are paired by position.
    for (std::size_t k = 0; k < own.size() && k < before.size(); ++k) {
      if (same_value(own[k].slot, before[k].slot)) continue;
      anew[i] = true;
      note(own[k].name);
    }
    for (const std::string& name : outputs[i]->site_keys()) {
      const std::optional<SettingKey> now = common_key(settings, name);
      const std::optional<SettingKey> then = common_key(running_settings, name);
      if (now && then && !same_value(now->slot, then->slot)) {
        anew[i] = true;
        note(name);
      }
    }
  }
  return anew;
}

std::string SiteOutputs::name_of(std::size_t place, const SiteFacts& site) const {
  // The text before the first colon: "web pages: none" gives "web pages", and a line without a
  // colon is returned whole. A place outside the registry throws std::out_of_range.
  const std::vector<std::string> lines = outputs.at(place)->describe(site);
  return lines.empty() ? std::string() : lines.front().substr(0, lines.front().find(':'));
}

std::vector<std::string> site_settings_reference() {
  // `defaults` and `outputs` must live until settings_reference returns, since the keys read their
  // default values through pointers into both.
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
