#pragma once

#include <string>

#include "device/record.h"
#include "device/uni_data_device.h"
#include "smd/sp_modbus.h"

// One precision air-conditioning unit on a Modbus RTU line.
class KV7120PD9HX2 : public UniDataDevice<KV7120PD9HX2_Data_t, SPModbus, kv::kDataType> {
 public:
  using Base = UniDataDevice<KV7120PD9HX2_Data_t, SPModbus, kv::kDataType>;

  // Data older than this many seconds counts as timed out.
  static constexpr int kFreshSeconds = 60;

  KV7120PD9HX2();
  ~KV7120PD9HX2() override;

  float Get_Value(unsigned int index, const std::string& name) const override;
  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap,
                      int& out_len) override;
  int InitSetting(const Json::Value& settings) override;
  int RefreshStatus() override;
  int process_payload(tab_type table, unsigned int length) override;
  void RunCheckThreshold() override;

  int command_result = -1;  // -1 pending, 1 confirmed, 3 not confirmed
  int expected_echo = -1;

 private:
  void request_block(int poll_step);
  int handle_command_answer();
  int export_view_text(void* out, unsigned int capacity, int& out_len);
  int export_view_object(void* out, unsigned int capacity, int& out_len);
};
