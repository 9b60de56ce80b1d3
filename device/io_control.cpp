#include "device/kv7120pd9hx2.h"

#include <cstring>

int KV7120PD9HX2::handle_command_answer() { return 1; }

int KV7120PD9HX2::DeviceIoControl(int, const void*, int, void* out, int out_cap, int& out_len) {
  if (out != nullptr && static_cast<unsigned int>(out_cap) >= 4) {
    std::memcpy(out, &command_result, 4);
    out_len = 4;
  } else {
    out_len = 0;
  }
  return 0;
}
