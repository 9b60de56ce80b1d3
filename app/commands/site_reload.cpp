/*
 * Applies a newly read settings file to a site that is already running. A read with faults changes
 * nothing; otherwise apply puts back what only a restart may change, works out which outputs
 * differ, swaps those, then adjusts the log, tracing, interval and command limits. `settings`
 * holds the running values throughout, as the base of each comparison, and takes the fresh ones
 * only after the last of them.
 */
#include "app/commands/site_reload.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "app/host/command_rules.h"
#include "app/host/stop_signal.h"
#include "app/settings/set_point_limits.h"
#include "app/settings/setting_error.h"
#include "app/settings/setting_keys.h"

namespace kv::app {
namespace {

bool reloaded(const std::string& name) {
  const std::vector<std::string> taken = reloaded_keys();
  return std::find(taken.begin(), taken.end(), name) != taken.end();
}

bool same_setting(Settings& a, Settings& b, const char* name) {
  const std::optional<SettingKey> in_a = common_key(a, name);
  const std::optional<SettingKey> in_b = common_key(b, name);
  // A name unknown to either side counts as different.
  return in_a && in_b && same_value(in_a->slot, in_b->slot);
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  return text;
}

std::string keys_listed(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const std::string& name : names) quoted.push_back(quoted_key(name));
  return listed(quoted);
}

// What of the settings' own `fresh` gives and a running site takes only at a restart: each
// keeps its running value in `fresh`. Their names.
std::vector<std::string> keep_running(Settings& running, Settings& fresh) {
  std::vector<std::string> kept;
  for (const SettingKey& key : common_keys(fresh)) {
    const std::optional<SettingKey> now = common_key(running, key.name);
    if (reloaded(key.name) || !now || same_value(key.slot, now->slot)) continue;
    kept.push_back(key.name);
    // With the running value back in `fresh`, later comparisons and the final copy into `settings`
    // match what really runs. A file left as it is will therefore be warned about again at the
    // next reload.
    copy_value(now->slot, key.slot);
  }
  // The devices keep the settings they were given at the start.
  if (fresh.document.get(kDeviceSettingsKey, Json::Value()) !=
      running.document.get(kDeviceSettingsKey, Json::Value())) {
    kept.push_back(kDeviceSettingsKey);
  }
  // This must follow the device comparison above, which needs the document as the file gave it.
  fresh.document = running.document;
  fresh.slave_arguments = running.slave_arguments;
  fresh.slave_given = running.slave_given;
  return kept;
}

}  // namespace

// The settings are copied, but the outputs stay the caller's object, which must live at least
// until a reload replaces them.
SiteReload::SiteReload(RunningSite site, const Settings& running_settings,
                       SiteOutputs& running_outputs, ReadSettings read_settings)
    : running(std::move(site)),
      settings(running_settings),
      outputs(&running_outputs),
      read_again(std::move(read_settings)) {}

void SiteReload::operator()() {
  const Log& log = running.log;
  SiteRead next = read_again();
  // apply dereferences both pointers of `next`, so only a read without faults may reach it.
  if (next.faults.empty()) {
    apply(next);
    return;
  }
  for (const std::string& fault : next.faults) {
    log.warning("reload refused, the running settings kept: " + fault);
  }
}

bool SiteReload::apply(SiteRead& next) {
  const Log& log = running.log;
  Settings& fresh = *next.settings;
  // Goes first, so that a key waiting for a restart does not make an output look changed.
  const std::vector<std::string> kept = keep_running(settings, fresh);
  std::vector<std::string> changed;
  std::vector<bool> renewed = next.outputs->renewed(*outputs, settings, fresh, changed);
  for (const std::string& name : reloaded_keys()) {
    // The outputs may have listed this key in `changed` already; it is named once.
    if (!same_setting(settings, fresh, name.c_str()) &&
        std::find(changed.begin(), changed.end(), name) == changed.end()) {
      changed.push_back(name);
    }
  }
  if (!kept.empty()) {
    log.warning(fresh.file + ": a restart takes " + keys_listed(kept) +
                "; the site keeps the values it started with");
  }
  if (std::find(renewed.begin(), renewed.end(), true) != renewed.end()) {
    try {
      RunParts built = next.outputs->build({SiteFacts{fresh, running.units, running.site},
                                            running.out, running.commands, log, running.screen},
                                           renewed, running.parts.forwarding);
      // An output that was none and stays none is not started anew.
      for (std::size_t i = 0; i < renewed.size(); ++i) {
        // An output the file removes stays marked, as the running parts still hold it, and so is
        // taken out by renew. Only one absent on both sides is cleared.
        renewed[i] = renewed[i] && (running.parts.holds(i) || built.holds(i));
      }
      // A stop meanwhile ends the run with the outputs it has.
      if (stop_requested()) return false;
      RunParts replaced = running.parts.renew(built, renewed);
      // The scheduler must have the new sinks before the replaced ones finish and are destroyed at
      // the end of this block.
      running.scheduler.use_sinks(running.parts.sinks());
      replaced.finish_by(replaced_outputs_deadline());
    } catch (const std::exception& failure) {
      log.warning(std::string("reload refused, the running settings kept: ") + failure.what());
      return false;
    }
    running.parts.start();
  }
  if (!same_setting(settings, fresh, "quiet") || !same_setting(settings, fresh, "verbose") ||
      !same_setting(settings, fresh, "log-format")) {
    configure_log(fresh, log.writer());
  }
  // "verbose" is tested here as well as for the log, because LineReporting also reads it.
  if (!same_setting(settings, fresh, "trace") || !same_setting(settings, fresh, "verbose")) {
    // The old one must go before the new one is made: its destructor clears the line's observer,
    // and a plain assignment would run it last, detaching the new tracer.
    running.reporting.reset();
    running.reporting =
        std::make_unique<LineReporting>(fresh, running.scheduler.shared_line(), log);
  }
  if (!same_setting(settings, fresh, "interval")) {
    running.scheduler.set_interval(fresh.interval_duration());
  }
  if (!same_setting(settings, fresh, "set-point-limits") && running.control != nullptr) {
    running.scheduler.listen(*running.control, unit_command_rules(set_point_limits_of(fresh)));
  }
  // Kept until here because every same_setting call above compares against the old values.
  settings = fresh;
  own_outputs = std::move(next.outputs);
  // The move freed the outputs of any earlier reload, so the raw pointer is set again before its
  // next use.
  outputs = own_outputs.get();

  std::vector<std::string> started;
  const SiteFacts site{settings, running.units, running.site};
  for (std::size_t i = 0; i < renewed.size(); ++i) {
    if (renewed[i]) started.push_back(outputs->name_of(i, site));
  }
  // When only restart keys differ, the warning above has said it all, and "nothing changed" would
  // mislead.
  if (changed.empty() && !kept.empty()) return true;
  log.info(settings.file + " read again: " +
           (changed.empty() ? std::string("nothing changed") : keys_listed(changed) + " taken") +
           (started.empty() ? "" : "; " + listed(started) + " started anew"));
  return true;
}

}  // namespace kv::app
