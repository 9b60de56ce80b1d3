// What kvhost's threads share, under ThreadSanitizer: the log, written from several threads
// at once, the command queue, which other threads fill while the poller empties it, and the
// pipe that catches the plug-in's output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/base/log.h"
#include "app/host/command_queue.h"
#include "app/host/plugin_output.h"

namespace kv::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A LogWriter on a pipe that a thread of its own reads.
class PipedLog {
 public:
  PipedLog() {
    if (pipe(ends) != 0) return;
    writer = std::make_unique<app::LogWriter>(ends[1]);
    close(ends[1]);  // the writer has its own copy
    reader = std::thread([this] {
      char buffer[65536];
      for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  ~PipedLog() { lines(); }
  // Ends the writer: every line it wrote.
  std::vector<std::string> lines() {
    if (writer) {
      writer.reset();
      reader.join();
      close(ends[0]);
    }
    return lines_of(received);
  }

  std::unique_ptr<app::LogWriter> writer;

 private:
  int ends[2] = {-1, -1};
  std::string received;
  std::thread reader;
};

// Long lines from several threads at once: every line arrives whole, none mixed with another.
TEST(Log, LinesOfSeveralThreadsNeverMix) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  constexpr std::size_t kBody = 6000;  // beyond what a pipe takes in one piece
  PipedLog log;
  ASSERT_TRUE(log.writer);
  app::LogWriter* writer = log.writer.get();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([writer, t] {
      const std::string body(kBody, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) writer->write(app::LogLevel::info, {}, body);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    ASSERT_EQ(line.size(), std::string("2026-12-18 16:40:01 ").size() + kBody);
    const std::string body = line.substr(line.size() - kBody);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
}

// Commands from several threads: each is taken once, in the order of its thread, and
// answered on the taking thread; a full queue refuses without calling back.
TEST(CommandQueue, TakesCommandsFromSeveralThreadsEachOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  app::CommandQueue queue;
  std::atomic<int> refused{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach;) {
        const bool taken =
            queue.submit("unit-" + std::to_string(t), app::UnitCommand::temperature(i),
                         "from a thread", [&answered](const app::CommandAnswer& answer) {
                           if (answer.outcome == app::CommandOutcome::confirmed) ++answered;
                         });
        if (taken) {
          ++i;
        } else {
          ++refused;
          std::this_thread::yield();
        }
      }
    });
  }
  std::vector<long> next(kThreads, 0);
  int taken = 0;
  while (taken < kThreads * kEach) {
    if (!queue.waiting()) {
      std::this_thread::yield();
      continue;
    }
    std::optional<app::CommandQueue::Pending> pending = queue.take();
    ASSERT_TRUE(pending);
    const int thread = std::stoi(pending->unit.substr(5));
    EXPECT_EQ(pending->command.tenths, next[thread]++) << pending->unit;
    pending->done({app::CommandOutcome::confirmed, ""});
    ++taken;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(queue.waiting());
  EXPECT_EQ(answered, kThreads * kEach);
}

// Devices called from several threads at once, each with its own lines: every line the
// plug-in writes is said once, about the unit whose call wrote it, in the order written.
TEST(PluginOutput, CallsFromSeveralThreadsEachSayTheirOwnLines) {
  constexpr int kThreads = 3;
  constexpr int kCalls = 100;
  PipedLog log;
  ASSERT_TRUE(log.writer);
  log.writer->set_name_units(true);
  {
    std::vector<std::unique_ptr<app::PluginLines>> units;
    for (int t = 0; t < kThreads; ++t) {
      units.push_back(std::make_unique<app::PluginLines>(
          app::Log(*log.writer).about("unit-" + std::to_string(t))));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&units, t] {
        for (int i = 0; i < kCalls; ++i) {
          const auto said = i % 2 == 0 ? app::PluginCall::Said::when_collected
                                       : app::PluginCall::Said::after_the_call;
          {
            const app::PluginCall call(units[t].get(), said);
            std::printf("line %d of %d\n", i, t);
          }
          if (i % 10 == 9) units[t]->collect();
        }
        units[t]->collect();
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::map<int, int> next;
  for (const std::string& line : log.lines()) {
    if (line.empty()) continue;
    int unit = -1;
    int i = -1;
    int of = -1;
    // "2026-12-18 16:40:01 unit-1: line 7 of 1"
    ASSERT_EQ(std::sscanf(line.c_str() + 20, "unit-%d: line %d of %d", &unit, &i, &of), 3) << line;
    EXPECT_EQ(of, unit) << line;
    EXPECT_EQ(i, next[unit]++) << line;
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kCalls) << "unit-" << t;
}

}  // namespace
}  // namespace kv::test
