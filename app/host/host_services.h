#pragma once

#include <string>
#include <vector>

#include "smd/services.h"

namespace kv::app {

class RecordStore;
class StoreFailures;

// Where a unit's records go: nothing is stored without a store. Failures are told through
// `failures` when given, else one line each on standard error.
struct HistoryTarget {
  RecordStore* store = nullptr;
  std::string unit;
  int slave = 0;
  StoreFailures* failures = nullptr;
};

// kvhost's side of the host services: it keeps the latest published record and, with a
// history store, stores every record the device hands over. This host has no threshold
// rules, so the base class's checks answer false.
class KvHostServices : public HostServices {
 public:
  explicit KvHostServices(HistoryTarget history = {}) : target(std::move(history)) {}

  void send_sp(SMDVDevice& device, int data_type, const unsigned char* data, unsigned int length,
               bool flag) override;
  void save_history(SMDVDevice& device, const unsigned char* data, unsigned int length) override;

  const std::vector<unsigned char>& latest_record() const { return latest; }
  int latest_data_type() const { return data_type_of_latest; }
  unsigned publications() const { return published; }
  // Why the last history write failed; empty when it did not.
  const std::string& history_error() const { return last_history_error; }
  // The records handed over that could not be stored.
  unsigned records_not_stored() const { return not_stored; }

 private:
  HistoryTarget target;
  unsigned not_stored = 0;
  std::vector<unsigned char> latest;
  int data_type_of_latest = 0;
  unsigned published = 0;
  std::string last_history_error;
};

}  // namespace kv::app
