#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/sinks/cycle_sink.h"

namespace kv::app {

// The site as the web pages show it: each unit's last completed record, its availability and
// since when each of its alarms is raised, with the alarm changes seen since start. The poller
// stores (a copy of the record under a short lock); the pages read copies.
class SiteState : public CycleSink {
 public:
  using Clock = std::chrono::system_clock;

  struct Unit {
    std::string name;
    int slave = 0;
    bool completed = false;  // a cycle completed since start
    bool online = false;
    bool offline = false;               // said offline by the poller (failed rounds in a row)
    std::vector<unsigned char> record;  // the last completed cycle's
    Clock::time_point last_cycle{};
    std::vector<std::int64_t> raised_since;  // by point: UTC seconds, 0 while not raised
    // UTC seconds of the first cycle that failed since the last completed one; 0 while the
    // unit answers. Once the poller says the unit is offline, it does not answer since then:
    // an alarm of the site.
    std::int64_t failing_since = 0;
    std::uint64_t version = 0;  // counts every change
  };
  struct AlarmChange {
    std::int64_t time;  // UTC seconds
    std::string unit;
    std::size_t point;  // in view::kPoints, unless the change is of `not_answering`
    bool raised;
    bool not_answering = false;  // the unit stopped answering, or answers again
  };
  static constexpr std::size_t kKeptChanges = 1000;

  // The units of the site, in the order shown.
  explicit SiteState(const std::vector<std::pair<std::string, int>>& units);

  bool cycle_completed(const CompletedCycle& cycle) override;
  void cycle_ended(const CycleEnd& end) override;
  void unit_availability(const std::string& unit, bool online) override;

  // Called after every change, from the poller's thread, without the lock: it must be quick.
  void on_change(std::function<void()> changed);

  std::vector<Unit> units() const;
  // The version of each unit, in order.
  std::vector<std::uint64_t> versions() const;
  // One unit, or nothing when there is none of that name.
  bool unit(const std::string& name, Unit& copy) const;
  std::vector<AlarmChange> changes() const;

 private:
  Unit* find(const std::string& name);
  void changed();
  void keep(AlarmChange change);

  mutable std::mutex mutex;
  std::vector<Unit> site;
  std::deque<AlarmChange> recent;
  std::function<void()> notify;
};

}  // namespace kv::app
