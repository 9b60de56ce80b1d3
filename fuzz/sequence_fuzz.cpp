// Any sequence of what the host does to one device: polling cycles started and answered with
// any buffer contents, commands, and fetches of the view as text and as an object.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <jsoncpp/json/value.h>

#include "fuzz/fuzz_host.h"
#include "record/record.h"

namespace {

using kv::fuzz::ByteReader;
using kv::fuzz::Host;

constexpr int kCommandCodes[] = {100, 102, 106, 110, 206, 210, 310, 320, 0, 58};

// Fills the answer buffers as the host would after one answer: the bytes the input gives from
// the start of the coil or register buffer, the rest keeps what the last answer left.
void fill_answer(Host& host, ByteReader& reader) {
  const std::vector<unsigned char> bytes = reader.bytes(reader.u8());
  if (bytes.empty()) return;
  if (reader.u8() & 1) {
    std::memcpy(host.device.coil_buffer, bytes.data(), bytes.size());
  } else {
    const std::size_t room = sizeof host.device.register_buffer;
    std::memcpy(host.device.register_buffer, bytes.data(), std::min(bytes.size(), room));
  }
}

void answer(Host& host, ByteReader& reader) {
  const auto table = static_cast<SPModbus::tab_type>(reader.u8() % 4);
  const unsigned length = reader.u16();
  const int result = host.device.process_payload(table, length);
  kv::fuzz::require(result == 0 || result == 1, "process_payload answers 0 or 1");
}

// Answers until the device stops asking (a completed cycle or a command's answer), at most one
// cycle's worth of answers.
void answer_all(Host& host, ByteReader& reader) {
  const unsigned char fill = reader.u8();
  for (int i = 0; i < 48; ++i) {
    std::memset(host.device.coil_buffer, fill & 1, sizeof host.device.coil_buffer);
    std::memset(host.device.register_buffer, fill + i, sizeof host.device.register_buffer);
    if (host.device.process_payload(SPModbus::TAB_REGISTERS, 0) == 0) break;
  }
}

void command(Host& host, ByteReader& reader) {
  const int code = kCommandCodes[reader.u8() % (sizeof kCommandCodes / sizeof(int))];
  const std::vector<unsigned char> input = reader.bytes(reader.u8());
  static const unsigned char kNoBytes = 0;
  kv::fuzz::OutBuffer out(reader.u8() % 9, false);
  int out_len = 0;
  kv::fuzz::io_control(host.device, code, input.empty() ? &kNoBytes : input.data(),
                       static_cast<int>(input.size()), out, out_len);
}

// Code 801 as a host uses it: ask with the capacity the input chooses, and on -1 retry with
// the length the device named.
void fetch_text(Host& host, ByteReader& reader) {
  kv::fuzz::OutBuffer first(reader.u8() % 3 == 0 ? -1 : static_cast<int>(reader.u16()), false);
  int needed = 0;
  if (kv::fuzz::io_control(host.device, 801, nullptr, 0, first, needed) == 0) return;
  kv::fuzz::require(needed > 0, "a refused export names the length it needs");
  kv::fuzz::OutBuffer second(needed, false);
  int length = 0;
  kv::fuzz::require(kv::fuzz::io_control(host.device, 801, nullptr, 0, second, length) == 0,
                    "the named length is enough when no cycle completed in between");
  kv::fuzz::require(length == needed, "the text has the length the device named");
}

// Code 803, then a read of the object through the address, as the host does.
void fetch_object(Host& host, ByteReader& reader) {
  kv::fuzz::OutBuffer out(static_cast<int>(reader.u8() % 12), false);
  int out_len = 0;
  if (kv::fuzz::io_control(host.device, 803, nullptr, 0, out, out_len) != 0) return;
  const Json::Value* view = nullptr;
  kv::fuzz::require(out.size() >= sizeof view, "the address fits the buffer");
  std::memcpy(&view, out.bytes(), sizeof view);
  kv::fuzz::require(view == &host.device.view, "the address is the device's view");
  if (!view->isObject()) return;
  std::size_t text_bytes = 0;
  for (const std::string& name : view->getMemberNames()) {
    const Json::Value& value = (*view)[name];
    text_bytes += value.isString() ? value.asString().size() : 0;
  }
  kv::fuzz::require(text_bytes > 0, "a built view holds texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  ByteReader reader(data, size);
  Host host;
  unsigned char header[4];
  std::memcpy(header, host.device.record.bytes, sizeof header);

  for (int op = 0; op < 64 && !reader.empty(); ++op) {
    const long publications = host.services.publications;
    unsigned char stamp[7];
    std::memcpy(stamp, host.device.record.bytes + kv::kStampOffset, sizeof stamp);

    switch (reader.u8() % 7) {
      case 0:
        host.device.RefreshStatus();
        break;
      case 1:
        fill_answer(host, reader);
        break;
      case 2:
        answer(host, reader);
        break;
      case 3:
        answer_all(host, reader);
        break;
      case 4:
        command(host, reader);
        break;
      case 5:
        fetch_text(host, reader);
        break;
      case 6:
        fetch_object(host, reader);
        break;
    }

    // Answers land inside the polled blocks only: the header never changes, and the stamp
    // only when a cycle completes.
    kv::fuzz::require(std::memcmp(header, host.device.record.bytes, sizeof header) == 0,
                      "the header stays as InitSetting wrote it");
    if (host.services.publications == publications) {
      kv::fuzz::require(
          std::memcmp(stamp, host.device.record.bytes + kv::kStampOffset, sizeof stamp) == 0,
          "the stamp changes only with a completed cycle");
    }
  }
  return 0;
}
