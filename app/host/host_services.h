#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/store/store_report.h"
#include "smd/services.h"

namespace kv::app {

class RecordStore;

// Where a unit's records go: nothing is stored without a store. Several units may share one.
struct HistoryTarget {
  RecordStore* store = nullptr;
  std::string unit;
  int slave = 0;
};

// kvhost's side of the host services: it keeps the latest published record and, with a
// history store, stores every record the device hands over. This host has no threshold
// rules, so the base class's checks answer false.
class KvHostServices : public HostServices {
 public:
  // `log`: where a record that is not stored is told.
  explicit KvHostServices(HistoryTarget history = {}, Log log = {})
      : target(std::move(history)), report(std::move(log)) {}

  void send_sp(SMDVDevice& device, int data_type, const unsigned char* data, unsigned int length,
               bool flag) override;
  void save_history(SMDVDevice& device, const unsigned char* data, unsigned int length) override;

  const std::vector<unsigned char>& latest_record() const { return latest; }
  int latest_data_type() const { return data_type_of_latest; }
  unsigned publications() const { return published; }
  // What became of the records handed to the history; each failure is reported there.
  StoreReport& history_report() { return report; }
  const StoreReport& history_report() const { return report; }
  bool has_history() const { return target.store != nullptr; }
  // The time the records handed over from now on are stored at: their round's mark on the
  // interval's grid (CompletedCycle::round_time), so that an output fed from the history gives
  // a record the time of its round, as a live one does; until set, the time of storing.
  void store_at(std::chrono::system_clock::time_point round_time) { round = round_time; }

 private:
  HistoryTarget target;
  std::optional<std::chrono::system_clock::time_point> round;
  std::vector<unsigned char> latest;
  int data_type_of_latest = 0;
  unsigned published = 0;
  StoreReport report;
};

}  // namespace kv::app
