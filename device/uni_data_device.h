#pragma once

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <jsoncpp/json/value.h>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "smd/ttime.h"

// The framework's layer between a host base and a device: the record, its publication and
// history at the end of each cycle, the cache reload, and the view that the device builds.
// Record is a plain byte format whose last 7 bytes are the completion time.
template <class Record, class Base, int DataType>
class UniDataDevice : public Base {
 public:
  static constexpr std::size_t kRecordBytes = sizeof(Record);
  static_assert(kRecordBytes >= 4 + 7, "a record holds a header and a stamp");

  using Base::LoadFromCache;

  int LoadFromCache(const unsigned char* data, int length) override {
    if (length < 0 || static_cast<std::size_t>(length) != kRecordBytes || data == nullptr) {
      return 0;
    }
    std::memcpy(record_bytes(), data, kRecordBytes);
    this->data_ready = true;
    this->RoundDone();
    return 1;
  }

  void RoundDone() override {
    this->data_ready = true;
    this->update_time = boost::posix_time::second_clock::local_time();
    const ttime_bytes stamp = get_ttime(this->update_time);
    std::memcpy(record_bytes() + kRecordBytes - stamp.size(), stamp.data(), stamp.size());
    ++record_version;
    this->SendSP(DataType, record_bytes(), kRecordBytes, false);
    this->Reset();
    this->cycle_done = true;
    this->cycle_fault = false;
    this->report_pending = false;
    this->RunCheckThreshold();
    for (const std::string& name : this->ao_names) {
      const auto entry = this->ao_values.find(name);
      if (entry == this->ao_values.end()) continue;
      if (this->CheckAOReport(name, entry->second)) this->report_pending = true;
      this->CheckThreshold(name, "", entry->second, 1);
    }
    std::printf("rvSize is %zu\n", this->rule_values.size());
    std::fflush(stdout);
    if (this->DoBatchCheckThreshold(this->rule_values)) this->report_pending = true;
    this->SaveDeviceHistory(record_bytes(), kRecordBytes);
    this->rule_values.clear();
  }

  int InitSetting(const Json::Value& settings) override {
    write_header();
    read_b_mode(settings);
    return Base::InitSetting(settings);
  }

  virtual void RunCheckThreshold() {}

  unsigned char* record_bytes() { return reinterpret_cast<unsigned char*>(&record); }
  const unsigned char* record_bytes() const {
    return reinterpret_cast<const unsigned char*>(&record);
  }

  Record record{};
  // Counts the completed records, polled or loaded from the cache: two completions within one
  // second share their update_time, not their version. Bumped before the record is published,
  // so that a view fetched from inside the publication is that of this record.
  std::atomic<unsigned> record_version{0};
  int b_mode = 1;
  boost::posix_time::ptime view_time;
  std::mutex view_mutex;
  Json::Value view;

 protected:
  void write_header() {
    const std::uint32_t id = this->DataId();
    for (int i = 0; i < 4; ++i) record_bytes()[i] = static_cast<unsigned char>(id >> (8 * i));
  }

 private:
  // "appSetting"/"b_mode" as text, converted like atof and truncated toward zero. A value
  // without a text form (object, array) or whose number does not fit an int leaves b_mode.
  void read_b_mode(const Json::Value& settings) {
    if (!settings.isObject()) return;
    const Json::Value& app = settings["appSetting"];
    if (app.isNull() || !app.isObject()) return;
    const Json::Value& mode = app["b_mode"];
    if (mode.isNull() || mode.isObject() || mode.isArray()) return;
    const double number = std::atof(mode.asString().c_str());
    if (!(number > static_cast<double>(INT_MIN) - 1.0 &&
          number < static_cast<double>(INT_MAX) + 1.0)) {
      return;
    }
    b_mode = static_cast<int>(number);
  }
};
