/*
 * Drives a device through its quiet host, one class for each path to be measured. The constructors
 * do the setup and make the first pass, so that run() repeats the work on a warm device. Results
 * stay in members, where the floor check can read them.
 */
#include "bench/cases.h"

#include "bench/records.h"

namespace kv::bench {
namespace {

// Starts with record b because the constructors leave the device on record a: run 0 gives b, run 1
// gives a, so the values change every time.
const KV7120PD9HX2_Data_t& alternate_record(unsigned run) {
  return run % 2 == 0 ? varied_record_b() : varied_record_a();
}

}  // namespace

PollingCycle::PollingCycle() {
  fill_varied_answers(host.device);
  run();
}

void PollingCycle::run() {
  KV7120PD9HX2& device = host.device;
  device.RefreshStatus();
  while (device.process_payload(SPModbus::TAB_REGISTERS, 0) != 0) {
  }
}

CycleCompletion::CycleCompletion() {
  run();
}

void CycleCompletion::run() {
  host.device.RoundDone();
}

Rebuild::Rebuild() {
  host.complete_cycle_with(varied_record_a());
  host.fetch_view();
}

void Rebuild::run() {
  host.complete_cycle_with(alternate_record(runs++));
  host.fetch_view();
}

Export801::Export801() : out(kTextCapacity) {
  host.complete_cycle_with(varied_record_a());
  length = host.fetch_text(out.data(), kTextCapacity);
}

void Export801::run() {
  length = host.fetch_text(out.data(), kTextCapacity);
}

Export801AfterCycle::Export801AfterCycle() : out(kTextCapacity) {
  host.complete_cycle_with(varied_record_a());
  length = host.fetch_text(out.data(), kTextCapacity);
}

void Export801AfterCycle::run() {
  host.complete_cycle_with(alternate_record(runs++));
  length = host.fetch_text(out.data(), kTextCapacity);
}

Export801AfterCycleHandedOut::Export801AfterCycleHandedOut() : out(kTextCapacity) {
  host.complete_cycle_with(varied_record_a());
  host.fetch_view();
  length = host.fetch_text(out.data(), kTextCapacity);
}

void Export801AfterCycleHandedOut::run() {
  host.complete_cycle_with(alternate_record(runs++));
  // No fetch_view is needed here: the one in the constructor has already handed the view out.
  length = host.fetch_text(out.data(), kTextCapacity);
}

Fetch803::Fetch803() {
  host.complete_cycle_with(varied_record_a());
  view = host.fetch_view();
}

void Fetch803::run() {
  view = host.fetch_view();
}

}  // namespace kv::bench
