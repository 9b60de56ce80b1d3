/*
 * Does the least work each case could get by with, as the yardstick for its ratio. What can be
 * prepared, such as copy lists, member values and rendered views, is worked out in the
 * constructors, and run() only replays it. The rebuild and export floors alternate between the
 * records in the same order as their cases, so results can be compared run by run.
 */
#include "bench/floors.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "bench/cases.h"
#include "bench/records.h"
#include "smd/ttime.h"
#include "view/kinds.h"
#include "view/render.h"
#include "view/sections.h"

namespace kv::bench {
namespace {

// The empty asm counts as a side effect, so the compiler cannot drop calls to this otherwise empty
// function.
__attribute__((noinline)) void drop_request(int, int) {
  asm volatile("");
}

}  // namespace

PollingCycleFloor::PollingCycleFloor() : request(drop_request), coils{}, registers{} {
  for (std::size_t i = 0; i < kPollBlockCount; ++i) {
    const PollBlock& block = kPollChain[i];
    // The source pointers lead into this object's own arrays, so it has to stay where it was
    // built.
    copies[i] = {block.offset, block.bytes(), block.source == Source::coils ? coils : registers,
                 block.first, block.count};
  }
}

void PollingCycleFloor::run() {
  for (const Copy& copy : copies) {
    std::memcpy(record + copy.offset, copy.from, copy.bytes);
    request(copy.first, copy.count);
  }
}

void CompletedCycleFloor::run() {
  cycle.run();
  const ttime_bytes stamp = get_ttime(boost::posix_time::second_clock::local_time());
  std::memcpy(cycle.record + kStampOffset, stamp.data(), stamp.size());
  std::printf("rvSize is %zu\n", std::size_t{0});
  std::fflush(stdout);
}

std::vector<Assignment> recorded_assignments(const KV7120PD9HX2_Data_t& record) {
  std::vector<Assignment> plan;
  for (const view::Section* section : view::kSectionsInWriteOrder) {
    for (const view::Row& row : *section) {
      // Fresh objects for each row, so that a label found in alerts was written by this very row.
      Json::Value root(Json::objectValue);
      Json::Value alerts(Json::objectValue);
      view::ViewTarget target{root, alerts};
      view::render_row(row, record, target);
      plan.push_back({false, row.label, root[row.label]});
      if (alerts.isMember(row.label)) plan.push_back({true, row.label, alerts[row.label]});
    }
  }
  char text[view::kUpdateTimeTextCapacity];
  const std::size_t length = view::format_update_time(record, text);
  plan.push_back({false, view::kUpdateTimeLabel, Json::Value(text, text + length)});
  return plan;
}

RebuildFloor::RebuildFloor()
    : plans{recorded_assignments(varied_record_b()), recorded_assignments(varied_record_a())} {
  // Record a's plan, so that the first run, which takes plans[0], changes to record b.
  assign(plans[1]);
}

void RebuildFloor::run() {
  assign(plans[runs++ % 2]);
}

void RebuildFloor::assign(const std::vector<Assignment>& plan) {
  // Indexed by into_alerts: false picks the root, true the alerts. The second pointer stays valid
  // while members are added to the root, as jsoncpp keeps them in a std::map.
  Json::Value* targets[2] = {&view, &view[view::kAlertArrayLabel]};
  for (const Assignment& assignment : plan) {
    (*targets[assignment.into_alerts])[assignment.label] = assignment.value;
  }
}

ExportFloor::ExportFloor() : out(kTextCapacity) {
  view::render(varied_record_b(), views[0]);
  view::render(varied_record_a(), views[1]);
}

void ExportFloor::run() {
  const std::string text = writer.write(views[runs++ % 2]);
  std::memcpy(out.data(), text.data(), text.size());
  length = text.size();
}

}  // namespace kv::bench
