#pragma once

#include <string>
#include <string_view>

#include "device/commands.h"
#include "device/uni_data_device.h"
#include "record/record.h"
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
  // The caller's output buffer; a null buffer has no room.
  struct Output {
    void* data;
    unsigned int capacity;
    int& length;
  };

  void request_block(int poll_step);
  int handle_command_answer();

  int dispatch(int code, const unsigned char* in, unsigned int in_len, Output out);
  int issue_write(const kv::WriteCommand& command, int address, int value,
                  const unsigned short* values, int count, Output out, bool open_port);
  int refuse();
  int fixed_setting(const kv::WriteCommand& command, const unsigned char* in, unsigned int in_len,
                    Output out);
  int switch_unit(const kv::WriteCommand& command, Output out, bool open_port);
  int write_register(const unsigned char* in, unsigned int in_len, Output out);
  int write_registers(const unsigned char* in, unsigned int in_len, Output out);
  int signal_switch(std::string_view id, Output out);
  int signal_set_value(std::string_view document, Output out);
  int query_result(Output out) const;
  int export_view_text(Output out);
  int export_view_object(Output out);
  void refresh_view();
  void build_view();

  // The record as it was at the first fetch for view_time: what the view and its text show.
  // Until code 803 hands the view out, 801 writes the text straight from it and the view is
  // not built; view_built says whether the view shows it already.
  KV7120PD9HX2_Data_t view_record{};
  unsigned view_record_version = 0;  // the record_version of view_record
  bool view_built = true;            // the null view of a device that has not been rebuilt yet

  // The text of the current view, kept between rebuilds while nobody else can change the view:
  // until the view is handed out.
  std::string view_text;
  bool view_text_current = false;
  bool view_handed_out = false;
};
