/*
 * Declares a host service double that logs calls and returns preset answers. Tests set the answer
 * fields before driving the device, then read the logs.
 */
#pragma once

#include <string>
#include <vector>

#include "smd/services.h"

namespace kv::test {

// Records every host service call in order, as one readable line each; the answers of the
// threshold checks are set per test.
class RecordingServices : public HostServices {
 public:
  void send_sp(SMDVDevice& device, int data_type, const unsigned char* data, unsigned int length,
               bool flag) override;
  void save_history(SMDVDevice& device, const unsigned char* data, unsigned int length) override;
  bool check_ao_report(SMDVDevice& device, const std::string& name, float value) override;
  void check_threshold(SMDVDevice& device, const std::string& name, const std::string& text,
                       const float& value, int level) override;
  bool do_batch_check_threshold(SMDVDevice& device, const std::vector<rule_value>& rules) override;
  void open_port(SMDSPDevice& device) override;
  void reset(SMDSPDevice& device) override;
  void refresh_status(SMDSPDevice& device) override;
  int init_setting(SPModbus& device, const Json::Value& settings) override;

  // Counts the recorded lines that begin with the prefix; an empty prefix counts them all.
  int count(const std::string& call_prefix) const;

  std::vector<std::string> calls;
  // One entry per send_sp call, in call order; save_history payloads go to the list below instead.
  std::vector<std::vector<unsigned char>> published;
  std::vector<std::vector<unsigned char>> stored;
  // Names for which check_ao_report returns true; with the list empty it returns false for every
  // name.
  std::vector<std::string> ao_reports_answering_true;
  bool batch_answer = false;
  int init_setting_result = 7;
};

}  // namespace kv::test
