#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/outputs/output.h"
#include "app/outputs/run_parts.h"
#include "app/settings/setting_key.h"

namespace kv::app {

// One of every output of the registry, as poll, watch and check hold them: each step of a
// start is one loop over them, in the order of the registry.
class SiteOutputs {
 public:
  SiteOutputs();

  // Every output's keys, bound to them.
  std::vector<SettingKey> keys();
  // Every output's faults. One whose texts hold a control character (which the setting options
  // name) is not read further: its value would show in its own faults.
  std::vector<std::string> problems(const Settings& settings);
  // Their lines in check's listing.
  std::vector<std::string> describe(const SiteFacts& site) const;
  // What they need for a run, in the order of the registry; nothing connects or publishes
  // before the parts start. With `chosen`, only those it marks (by their place in the
  // registry), for a reload.
  // `forwarding`: the board of the running site's, for outputs built anew by a reload.
  RunParts build(const OutputContext& context, const std::vector<bool>& chosen = {},
                 std::shared_ptr<ForwardBoard> forwarding = nullptr) const;

  // A reload: which of these outputs, read again into `settings`, differ from those of
  // `running` as they run with `running_settings` (one of their keys, or a site's setting that
  // they read): those are built anew. The names of what changed go to `changed`, as errors name
  // them.
  std::vector<bool> renewed(SiteOutputs& running, Settings& running_settings, Settings& settings,
                            std::vector<std::string>& changed);
  // The output at `place` in the registry as check names it ("mqtt", "web pages").
  std::string name_of(std::size_t place, const SiteFacts& site) const;

 private:
  std::vector<std::unique_ptr<Output>> outputs;
};

// Every key of a site's settings file, the settings' own and every output's, as errors name
// them: what no command takes for a misspelling.
std::vector<KnownKey> site_key_names();
// Every key of a site's settings file with its type, its default and what it sets, as
// `kvhost check --keys` and the man page list them (settings_reference).
std::vector<std::string> site_settings_reference();

}  // namespace kv::app
