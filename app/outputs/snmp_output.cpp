// SNMP: kvhost as an AgentX subagent of the system's snmpd (app/snmp/).
#include <memory>
#include <optional>

#include "app/outputs/output.h"
#include "app/outputs/raised_alarms.h"
#include "app/settings/set_point_limits.h"
#include "app/snmp/snmp_keys.h"

namespace kv::app {
namespace {

// clang-format off
constexpr KeyRow<SnmpKeys> kKeys[] = {
  {"snmp-agentx",         &SnmpKeys::agentx,         "be an AgentX subagent of the system's SNMP agent, whose master socket is unix:PATH or tcp:HOST:PORT (e.g. unix:/var/agentx/master)"},
  {"snmp-enterprise-oid", &SnmpKeys::enterprise_oid, "the arc of kvhost's MIB (KVHOST-MIB): provisional until one is registered"},
  {"snmp-writable",       &SnmpKeys::writable,       "SNMP SETs of the set points and on/off, through the poller like every command (read-only by default)"},
};
// clang-format on
static_assert(well_formed(kKeys), "one row per key, each named once");

// check turns the bound values into `snmp`, and build makes the agent from it; build does nothing
// while `snmp` is empty, so check has to come first.
class SnmpOutput : public Output {
 public:
  std::vector<SettingKey> keys() override { return bind_keys(kKeys, values); }

  std::vector<std::string> check(const Settings& settings) override {
    std::vector<std::string> found = snmp_problems(values);
    // Converted only when no fault was found, so build never starts from faulty values.
    if (found.empty()) snmp = snmp_settings(values, settings);
    return found;
  }

  std::vector<std::string> describe(const SiteFacts&) const override { return {snmp_line(values)}; }

  std::vector<std::string> site_keys() const override {
    // Settings of the site, not of this output, whose change makes SiteOutputs::renewed build the
    // agent anew; build itself reads the limits and the history.
    return {"interval", "set-point-limits", "history"};
  }

  void build(const OutputContext& context, RunParts& parts) const override {
    if (!snmp) return;
    // A copy, because build is const and the site's name and limits are known only from the
    // context.
    SnmpSettings settings = *snmp;
    settings.site = context.site.site;
    settings.limits = set_point_limits_of(context.site.settings);
    std::unique_ptr<SnmpAgent> agent =
        make_snmp_agent(settings, context.site.units, context.commands, context.log);
    // Must come before add_sink, which takes the agent away and leaves this pointer null.
    seed_alarms(*agent, context.site.settings.history, context.site.units);
    parts.add_sink(std::move(agent));
  }

 private:
  // keys() binds its slots to these fields, so what is read into a slot lands here.
  SnmpKeys values;
  std::optional<SnmpSettings> snmp;  // once checked: nothing without snmp-agentx
};

}  // namespace

std::unique_ptr<Output> snmp_output() {
  return std::make_unique<SnmpOutput>();
}

}  // namespace kv::app
