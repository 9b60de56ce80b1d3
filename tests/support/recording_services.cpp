/*
 * Stands in for the host: each service call becomes a line of text in one shared list, so a test
 * can check the order across different services. Payload bytes are copied into separate lists, and
 * answers come from fields that the test sets beforehand. count() then searches the recorded lines
 * by prefix.
 */
#include "tests/support/recording_services.h"

#include <algorithm>
#include <sstream>

namespace kv::test {

void RecordingServices::send_sp(SMDVDevice&, int data_type, const unsigned char* data,
                                unsigned int length, bool flag) {
  std::ostringstream line;
  line << "SendSP " << data_type << " " << length << " " << (flag ? "true" : "false");
  calls.push_back(line.str());
  // Copies the bytes, so the record stays valid after the caller reuses its buffer. The line in
  // calls holds just the length.
  published.emplace_back(data, data + length);
}

void RecordingServices::save_history(SMDVDevice&, const unsigned char* data, unsigned int length) {
  calls.push_back("SaveDeviceHistory " + std::to_string(length));
  stored.emplace_back(data, data + length);
}

bool RecordingServices::check_ao_report(SMDVDevice&, const std::string& name, float value) {
  std::ostringstream line;
  // The stream's default precision gives six significant digits: 23.456789 is recorded as 23.4568.
  line << "CheckAOReport " << name << " " << value;
  calls.push_back(line.str());
  // The name must match a listed one exactly; an unlisted name answers false.
  return std::find(ao_reports_answering_true.begin(), ao_reports_answering_true.end(), name) !=
         ao_reports_answering_true.end();
}

void RecordingServices::check_threshold(SMDVDevice&, const std::string& name,
                                        const std::string& text, const float& value, int level) {
  std::ostringstream line;
  line << "CheckThreshold " << name << " [" << text << "] " << value << " " << level;
  calls.push_back(line.str());
}

bool RecordingServices::do_batch_check_threshold(SMDVDevice&,
                                                 const std::vector<rule_value>& rules) {
  calls.push_back("DoBatchCheckThreshold " + std::to_string(rules.size()));
  return batch_answer;
}

void RecordingServices::open_port(SMDSPDevice&) {
  calls.push_back("OpenPort");
}
void RecordingServices::reset(SMDSPDevice&) {
  calls.push_back("Reset");
}
void RecordingServices::refresh_status(SMDSPDevice&) {
  calls.push_back("RefreshStatus");
}

int RecordingServices::init_setting(SPModbus&, const Json::Value&) {
  calls.push_back("InitSetting");
  return init_setting_result;
}

int RecordingServices::count(const std::string& call_prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
    // Compares the start of the line, so "SendSP 1" also counts "SendSP 12 8 true"; add the
    // following space to tell them apart.
    return c.compare(0, call_prefix.size(), call_prefix) == 0;
  }));
}

}  // namespace kv::test
