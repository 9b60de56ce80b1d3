#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/kv7120pd9hx2.h"

namespace kv::test {
namespace {

using boost::posix_time::seconds;

// Several host threads fetch the view as text and as an object at once, racing for each
// rebuild; every text they get must be complete JSON of one rebuild.
TEST(ConcurrentFetch, TextAndObjectFetchesDoNotOverlapARebuild) {
  KV7120PD9HX2 device;
  device.RoundDone();
  std::atomic<int> bad{0};
  for (int round = 0; round < 20; ++round) {
    device.update_time += seconds(1);
    device.record.bytes[642] = static_cast<unsigned char>(round % 3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&device, &bad, t] {
        std::string buffer(64 * 1024, '\0');
        for (int i = 0; i < 20; ++i) {
          int len = 0;
          if ((i + t) % 3 == 0) {
            void* address = nullptr;
            if (device.DeviceIoControl(803, nullptr, 0, &address, sizeof address, len) != 0) ++bad;
          } else if (device.DeviceIoControl(801, nullptr, 0, buffer.data(),
                                            static_cast<int>(buffer.size()), len) != 0 ||
                     len < 2 || buffer[0] != '{' || buffer[len - 1] != '\n') {
            ++bad;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kv::test
