#include "device/kv7120pd9hx2.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "record/poll_chain.h"

KV7120PD9HX2::KV7120PD9HX2() {
  device_type = kv::DeviceModel::name;
  baud_rate = 9600;
  port_flag = 1;
}

KV7120PD9HX2::~KV7120PD9HX2() = default;

// The header is copied here and again by UniDataDevice::InitSetting, the device's step and then
// its base's: both write the same bytes, and a device that keeps its own copy does not depend
// on the base doing it.
int KV7120PD9HX2::InitSetting(const Json::Value& settings) {
  write_header();
  return Base::InitSetting(settings);
}

void KV7120PD9HX2::RunCheckThreshold() {}

// This device has no single-value query: every call throws, and the message tells the host
// why no value comes. The float result type is the host's and is never returned.
float KV7120PD9HX2::Get_Value(unsigned int, const std::string&) const {
  if (!data_ready) throw std::out_of_range("数据未就绪");
  // Mend kept: a 64-bit count of seconds; a 32-bit one would wrap after 68 years and make stale
  // data look fresh.
  const auto age_seconds =
      (boost::posix_time::second_clock::local_time() - update_time).total_seconds();
  static_assert(sizeof(age_seconds) == sizeof(std::int64_t), "the age is a 64-bit count");
  if (age_seconds > kFreshSeconds) throw std::out_of_range("数据已超时");
  throw std::out_of_range("不支持变量");
}

int KV7120PD9HX2::RefreshStatus() {
  SMDSPDevice::RefreshStatus();
  step = kv::kFirstPollStep;
  request_block(step);
  return 1;
}

void KV7120PD9HX2::request_block(int poll_step) {
  const kv::PollBlock& block = kv::poll_block(poll_step);
  if (block.source == kv::Source::coils) {
    modbus_read_bits(block.first, block.count);
  } else {
    modbus_read_registers(block.first, block.count);
  }
}

int KV7120PD9HX2::process_payload(tab_type, unsigned int) {
  if (step >= kv::kFirstPollStep && step <= kv::kLastPollStep) {
    const kv::PollBlock& block = kv::poll_block(step);
    const void* answer = block.source == kv::Source::coils
                             ? static_cast<const void*>(coil_buffer)
                             : static_cast<const void*>(register_buffer);
    std::memcpy(record_bytes() + block.offset, answer, block.bytes());
    if (step == kv::kLastPollStep) {
      RoundDone();
      return 0;
    }
    ++step;
    request_block(step);
    return 1;
  }
  return handle_command_answer();
}
