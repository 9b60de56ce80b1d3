// LoadFromCache with any bytes, then the view as text (801) and as an object (803). Inputs of
// another length than a record are also loaded cut or padded to one, so that every input
// reaches the view. The two ways to the text must agree byte for byte: written straight from
// the record (801 before any 803) and Json::FastWriter::write of the view (801 once 803 has
// handed the view out).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>

#include "fuzz/fuzz_host.h"
#include "record/record.h"
#include "view/legacy_json.h"
#include "view/view_text.h"

namespace {

using kv::fuzz::require;

// The names of the view's members and of its "AlertArray", for a record: every rebuild writes
// the same set whatever the record holds.
struct Shape {
  std::vector<std::string> members;
  std::vector<std::string> alerts;
  bool operator==(const Shape& other) const {
    return members == other.members && alerts == other.alerts;
  }
};

Shape shape_of(const Json::Value& view) {
  require(view.isObject(), "a built view is an object");
  const Json::Value& alerts = view["AlertArray"];
  require(alerts.isObject(), "the view holds the alarm booleans");
  return {view.getMemberNames(), alerts.getMemberNames()};
}

std::string fetch_text(KV7120PD9HX2& device) {
  kv::fuzz::OutBuffer none(0, false);
  int needed = 0;
  require(kv::fuzz::io_control(device, 801, nullptr, 0, none, needed) == -1,
          "an empty buffer is too small for the text");
  require(static_cast<unsigned>(needed) <= kv::fuzz::OutBuffer::kLarge, "the text fits 64 KiB");
  kv::fuzz::OutBuffer exact(needed, false);
  int length = 0;
  require(kv::fuzz::io_control(device, 801, nullptr, 0, exact, length) == 0,
          "the named length is enough");
  require(length == needed, "the text has the length the device named");
  return std::string(reinterpret_cast<const char*>(exact.bytes()), exact.size());
}

const Json::Value& fetch_object(KV7120PD9HX2& device) {
  kv::fuzz::OutBuffer out(sizeof(void*), false);
  int out_len = 0;
  require(kv::fuzz::io_control(device, 803, nullptr, 0, out, out_len) == 0,
          "an address fits a buffer of its size");
  const Json::Value* view = nullptr;
  std::memcpy(&view, out.bytes(), sizeof view);
  require(view == &device.view, "the address is the device's view");
  return *view;
}

Shape all_zero_shape() {
  kv::fuzz::Host host;
  require(host.device.LoadFromCache(std::string(kv::kRecordSize, '\0')) == 1,
          "a record's worth of bytes loads");
  return shape_of(fetch_object(host.device));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  static const Shape kShape = all_zero_shape();

  kv::fuzz::Host host;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const int loaded = host.device.LoadFromCache(bytes);
  require(loaded == (size == kv::kRecordSize ? 1 : 0), "only a record's worth of bytes loads");
  require(host.services.publications == loaded, "a load publishes once, a refusal never");
  if (!loaded) {
    std::string record = bytes.substr(0, kv::kRecordSize);
    record.resize(kv::kRecordSize, '\0');
    require(host.device.LoadFromCache(record) == 1, "a record's worth of bytes loads");
  }

  // The text is the view, byte for byte readable back.
  const std::string text = fetch_text(host.device);
  const Json::Value& view = fetch_object(host.device);
  Json::Value parsed;
  require(kv::legacy_json::reader_parse(text, parsed, false), "the text is JSON");
  require(parsed == view, "the text holds the view's values");
  require(shape_of(view) == kShape, "every record gives the same members");
  require(text == kv::legacy_json::fast_write(view), "the text is the writer's text of the view");

  // The input as it is, its stamp too, at a new update time: now the view is rebuilt and
  // written by the writer, and the text from the record must be the same.
  std::memcpy(host.device.record.bytes, bytes.data(), std::min(bytes.size(), kv::kRecordSize));
  host.device.update_time += boost::posix_time::seconds(1);
  std::string from_record;
  kv::view::write_view_text(host.device.record, from_record);
  require(fetch_text(host.device) == from_record, "both ways give the same text");
  require(from_record.size() <= kv::view::longest_view_text(), "the longest text holds any");
  return 0;
}
