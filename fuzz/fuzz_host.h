#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "device/kv7120pd9hx2.h"
#include "fuzz/byte_reader.h"
#include "fuzz/require.h"
#include "smd/bus.h"
#include "smd/services.h"
#include "tests/support/wired_device.h"

namespace kv::fuzz {

// Checks every request as a serial line would take it and counts them: the words of a multiple
// write are all read, so that a count larger than the words the device holds shows as an
// overflow.
class CheckingBus : public ModbusBus {
 public:
  void submit(SPModbus&, const ModbusRequest& request) override {
    ++requests;
    if (request.kind != ModbusRequestKind::write_registers) return;
    require(request.count >= 0 && request.count <= SPModbus::kMaxWriteRegisters,
            "a multiple write fits one Modbus request");
    for (int i = 0; i < request.count; ++i) checksum += request.values[i];
  }
  long requests = 0;
  unsigned long checksum = 0;
};

// Counts what the device hands the host and reads every published or stored record in full.
class CountingServices : public HostServices {
 public:
  void send_sp(SMDVDevice&, int, const unsigned char* data, unsigned int length, bool) override {
    ++publications;
    checksum += sum(data, length);
  }
  void save_history(SMDVDevice&, const unsigned char* data, unsigned int length) override {
    checksum += sum(data, length);
  }
  long publications = 0;
  unsigned long checksum = 0;

 private:
  static unsigned long sum(const unsigned char* data, unsigned int length) {
    unsigned long total = 0;
    for (unsigned int i = 0; i < length; ++i) total += data[i];
    return total;
  }
};

// One device as the host wires it.
using Host = test::WiredDevice<CheckingBus, CountingServices>;

// An output buffer of exactly the capacity the caller claims, so that any byte written past
// it is an overflow. A capacity that counts as large (negative, or beyond 64 KiB) gets 64 KiB,
// several times what any export needs.
class OutBuffer {
 public:
  static constexpr unsigned kLarge = 1u << 16;

  OutBuffer(int capacity, bool null_buffer)
      : claimed(capacity),
        allocated(null_buffer ? 0u : std::min(static_cast<unsigned>(capacity), kLarge)),
        storage(allocated == 0 ? nullptr : new unsigned char[allocated]) {}
  void* data() { return storage.get(); }
  int capacity() const { return claimed; }
  std::size_t size() const { return allocated; }
  const unsigned char* bytes() const { return storage.get(); }

 private:
  int claimed;
  unsigned allocated;
  std::unique_ptr<unsigned char[]> storage;  // left uninitialised: only the device writes it
};

constexpr int kUntouched = 0x5A5A5A5A;

// One DeviceIoControl call, with the checks that hold for every code: the result is 0 or -1,
// and a call that succeeds reports no more bytes than the buffer has.
inline int io_control(KV7120PD9HX2& device, int code, const void* in, int in_len, OutBuffer& out,
                      int& out_len) {
  out_len = kUntouched;
  const int result = device.DeviceIoControl(code, in, in_len, out.data(), out.capacity(), out_len);
  require(result == 0 || result == -1, "DeviceIoControl answers 0 or -1");
  if (result == 0 && out_len != kUntouched) {
    const unsigned room = out.data() == nullptr ? 0u : static_cast<unsigned>(out.capacity());
    require(static_cast<unsigned>(out_len) <= room, "no more bytes reported than the buffer has");
  }
  return result;
}

}  // namespace kv::fuzz
