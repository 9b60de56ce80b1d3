// DeviceIoControl with any code, input bytes, in_len and out_cap, a few calls per input on one
// device (optionally after a completed cycle, so that the view has content).
#include <climits>
#include <cstddef>
#include <vector>

#include "fuzz/fuzz_host.h"

namespace {

// The codes that do something, their neighbours and the extremes; a selector past the table
// takes a raw 32-bit code from the input.
constexpr int kCodes[] = {100, 102, 106, 110, 206, 210, 310, 320,     801,     803,
                          0,   -1,  99,  101, 111, 205, 211, 800,     802,     804,
                          309, 311, 319, 321, 105, 209, 4,   INT_MIN, INT_MAX, 1000};
constexpr std::size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

int read_code(kv::fuzz::ByteReader& reader) {
  const unsigned selector = reader.u8();
  return selector < kCodeCount ? kCodes[selector] : reader.i32();
}

void one_call(kv::fuzz::Host& host, kv::fuzz::ByteReader& reader) {
  const int code = read_code(reader);
  const unsigned char in_mode = reader.u8();
  const int raw_in_len = reader.i32();
  const int out_cap = reader.i32();
  const bool null_out = (in_mode & 0x10) != 0 && out_cap == 0;
  std::vector<unsigned char> input = reader.bytes(reader.u8());

  // in_len: the input's size, or any other value that does not claim more bytes than there
  // are (negative ones included); or no input at all with any length.
  const void* in = input.data();
  int in_len = static_cast<int>(input.size());
  switch (in_mode & 0x3) {
    case 0:
      break;
    case 1:
      if (raw_in_len <= in_len) in_len = raw_in_len;
      break;
    case 2:
      in = nullptr;
      in_len = raw_in_len;
      break;
    case 3:
      in = nullptr;
      in_len = 0;
      break;
  }
  if (input.empty() && in != nullptr) {
    static const unsigned char kNoBytes = 0;
    in = &kNoBytes;
    if (in_len > 0) in_len = 0;
  }

  kv::fuzz::OutBuffer out(out_cap, null_out);
  int out_len = 0;
  kv::fuzz::io_control(host.device, code, in, in_len, out, out_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  kv::fuzz::ByteReader reader(data, size);
  kv::fuzz::Host host;
  if (reader.u8() & 1) host.device.RoundDone();
  for (int call = 0; call < 8 && !reader.empty(); ++call) one_call(host, reader);
  return 0;
}
