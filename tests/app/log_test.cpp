// kvhost's log: its two forms, its levels, lines that repeat, and the plug-in's own output
// caught around a call.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/base/log.h"
#include "app/base/repeated_lines.h"
#include "app/host/plugin_output.h"
#include "tests/support/host/process.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// A writer on a file of its own, read back whole.
class WrittenLog {
 public:
  WrittenLog() {
    char name[] = "/tmp/kvhost-log-XXXXXX";
    fd = mkstemp(name);
    unlink(name);
    writer = std::make_unique<app::LogWriter>(fd);
  }
  ~WrittenLog() {
    writer.reset();
    close(fd);
  }
  std::string text() const {
    std::string content;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd, buffer, sizeof buffer, at);
      if (got <= 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    return content;
  }
  std::vector<std::string> lines() const { return lines_of(text()); }

  std::unique_ptr<app::LogWriter> writer;

 private:
  int fd = -1;
};

// Whether `text` has the shape of `form`: d a digit, ? a sign, every other character itself.
bool shaped(const std::string& text, const std::string& form) {
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const char c = text[i];
    const bool fits = form[i] == 'd'   ? c >= '0' && c <= '9'
                      : form[i] == '?' ? c == '+' || c == '-'
                                       : c == form[i];
    if (!fits) return false;
  }
  return true;
}

// A text line: the local time, then `rest`.
bool text_line(const std::string& line, const std::string& rest) {
  const std::string clock = "dddd-dd-dd dd:dd:dd ";
  return line.size() >= clock.size() && shaped(line.substr(0, clock.size()), clock) &&
         line.substr(clock.size()) == rest;
}

Json::Value json_of(const std::string& line) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors))
      << errors << ": " << line;
  return value;
}

TEST(Log, TextLinesCarryTheTimeAndTheUnitWhenUnitsAreNamed) {
  WrittenLog written;
  const app::Log log(*written.writer);
  log.about("crac-2").info("cycle 4 completed");
  written.writer->set_name_units(true);
  log.about("crac-2").info("cycle 5 completed");
  log.warning("MQTT connection lost");
  log.about("crac-2").info("two\nlines\x1b[2J");
  const std::vector<std::string> lines = written.lines();
  ASSERT_EQ(lines.size(), 4u) << written.text();
  EXPECT_TRUE(text_line(lines[0], "cycle 4 completed")) << lines[0];
  EXPECT_TRUE(text_line(lines[1], "crac-2: cycle 5 completed")) << lines[1];
  EXPECT_TRUE(text_line(lines[2], "MQTT connection lost")) << lines[2];
  EXPECT_TRUE(text_line(lines[3], R"(crac-2: two\x0Alines\x1B[2J)")) << lines[3];
}

TEST(Log, JsonLinesAreOneObjectEachWhateverTheMessage) {
  WrittenLog written;
  written.writer->set_format(app::LogFormat::json);
  const app::Log log(*written.writer);
  log.about("crac-1").error("history: \"disk\" full\n");
  log.warning("温度设置 \xff\xe4\xb8 cut");
  const std::vector<std::string> lines = written.lines();
  ASSERT_EQ(lines.size(), 2u) << written.text();
  const Json::Value first = json_of(lines[0]);
  EXPECT_EQ(first["level"].asString(), "error");
  EXPECT_EQ(first["unit"].asString(), "crac-1");
  EXPECT_EQ(first["message"].asString(), "history: \"disk\" full\n");
  EXPECT_TRUE(shaped(first["time"].asString(), "dddd-dd-ddTdd:dd:dd.ddd?dd:dd"))
      << first["time"].asString();
  const Json::Value second = json_of(lines[1]);
  EXPECT_EQ(second["level"].asString(), "warning");
  EXPECT_FALSE(second.isMember("unit"));
  // Bytes that are no UTF-8 become U+FFFD; the rest stays as it was.
  EXPECT_EQ(second["message"].asString(), "温度设置 \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD cut");
}

TEST(Log, TheThresholdChoosesTheLevelsShown) {
  const struct {
    app::LogLevel threshold;
    std::vector<std::string> shown;
  } cases[] = {
      {app::LogLevel::warning, {"e", "w"}},  // --quiet
      {app::LogLevel::info, {"e", "w", "i"}},
      {app::LogLevel::debug, {"e", "w", "i", "d"}},  // --verbose
  };
  for (const auto& c : cases) {
    WrittenLog written;
    written.writer->set_threshold(c.threshold);
    const app::Log log(*written.writer);
    log.debug("d");
    log.info("i");
    log.warning("w");
    log.error("e");
    written.writer->write_frame("16:40:01.123 sent 01 03", "sent 01 03");  // the trace: always
    std::vector<std::string> shown;
    for (const std::string& line : written.lines()) {
      if (line.find("sent 01 03") != std::string::npos) continue;
      shown.push_back(line.substr(line.rfind(' ') + 1));
    }
    std::sort(shown.begin(), shown.end());
    std::vector<std::string> expected = c.shown;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected) << app::level_name(c.threshold);
    EXPECT_EQ(written.lines().back(), "16:40:01.123 sent 01 03");
  }
}

using Clock = app::RepeatedLines::Clock;

std::vector<std::string> shown_over(app::RepeatedLines& repeated, const std::string& line,
                                    Clock::time_point from, Clock::duration every, int times) {
  std::vector<std::string> shown;
  for (int i = 0; i < times; ++i) {
    for (std::string& text : repeated.seen(line, from + i * every)) shown.push_back(text);
  }
  return shown;
}

// JOURNAL_STREAM set to "DEVICE:INODE" of `fd` while it lives.
class JournalStream {
 public:
  explicit JournalStream(int fd) {
    struct stat info {};
    EXPECT_EQ(fstat(fd, &info), 0);
    const std::string value = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    setenv("JOURNAL_STREAM", value.c_str(), 1);
  }
  ~JournalStream() { unsetenv("JOURNAL_STREAM"); }
  JournalStream(const JournalStream&) = delete;
  JournalStream& operator=(const JournalStream&) = delete;
};

TEST(Log, OnTheJournalEachLineStartsWithItsPriorityAndLeavesTheTimeToIt) {
  char name[] = "/tmp/kvhost-log-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  unlink(name);
  {
    const JournalStream journal(fd);
    app::LogWriter writer(fd);
    writer.set_threshold(app::LogLevel::debug);
    writer.set_name_units(true);
    const app::Log log(writer);
    log.about("crac-3").error("cycle 7 failed");
    log.warning("the line is gone");
    log.info("round 12: 3 of 3 units in 3.6 s");
    log.debug("cycle 12 completed");
    writer.write_frame("16:40:01.123 sent 01 03", "sent 01 03");
    writer.set_format(app::LogFormat::json);
    log.info("round 13");
    EXPECT_STREQ(writer.journal_priority(app::LogLevel::error), "<3>");
  }
  std::string text(4096, '\0');
  text.resize(
      static_cast<std::size_t>(std::max<ssize_t>(0, pread(fd, text.data(), text.size(), 0))));
  close(fd);
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "<3>crac-3: cycle 7 failed");
  EXPECT_EQ(lines[1], "<4>the line is gone");
  EXPECT_EQ(lines[2], "<6>round 12: 3 of 3 units in 3.6 s");
  EXPECT_EQ(lines[3], "<7>cycle 12 completed");
  EXPECT_EQ(lines[4], "<7>16:40:01.123 sent 01 03");
  ASSERT_EQ(lines[5].rfind("<6>{", 0), 0u) << lines[5];
  EXPECT_EQ(json_of(lines[5].substr(3))["message"].asString(), "round 13");
}

// The journal is another stream than the writer's (a service whose standard error was pointed
// elsewhere): the lines stay as they are.
TEST(Log, AnotherStreamOnTheJournalLeavesTheLinesAsTheyAre) {
  const JournalStream journal(STDIN_FILENO);
  WrittenLog written;
  written.writer->write(app::LogLevel::info, "", "cycle 4 completed");
  const std::vector<std::string> lines = written.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(text_line(lines[0], "cycle 4 completed")) << lines[0];
  EXPECT_STREQ(written.writer->journal_priority(app::LogLevel::error), "");
}

TEST(RepeatedLines, AreShownOnceThenCountedEachHour) {
  app::RepeatedLines repeated;
  const Clock::time_point start{};
  // Every 10 s for two hours and a bit: once, then the count of each hour.
  const std::vector<std::string> shown = shown_over(repeated, "rvSize is 0", start, 10s, 725);
  EXPECT_EQ(shown, (std::vector<std::string>{"rvSize is 0",
                                             "rvSize is 0 (repeated 360 times in the last hour)",
                                             "rvSize is 0 (repeated 360 times in the last hour)"}));
  // What the last hour saw so far, at the end.
  EXPECT_EQ(repeated.finish(start + 7250s),
            std::vector<std::string>{"rvSize is 0 (repeated 5 times in the last 50 s)"});
}

TEST(RepeatedLines, ALineThatStopsIsForgottenAndAnotherIsShownAtOnce) {
  app::RepeatedLines repeated;
  const Clock::time_point start{};
  EXPECT_EQ(repeated.seen("SPModbus get error", start),
            std::vector<std::string>{"SPModbus get error"});
  EXPECT_TRUE(repeated.seen("SPModbus get error", start + 5s).empty());
  EXPECT_EQ(repeated.seen("rvSize is 1", start + 6s), std::vector<std::string>{"rvSize is 1"});
  // The hour is over: the count, then nothing left to follow for either.
  EXPECT_EQ(repeated.due(start + 1h),
            std::vector<std::string>{"SPModbus get error (repeated 2 times in the last hour)"});
  EXPECT_TRUE(repeated.due(start + 2h + 10s).empty());
  EXPECT_TRUE(repeated.empty());
  EXPECT_EQ(repeated.seen("SPModbus get error", start + 3h),
            std::vector<std::string>{"SPModbus get error"});
}

TEST(RepeatedLines, FollowAFewLinesAtATime) {
  app::RepeatedLines repeated;
  const Clock::time_point start{};
  std::vector<std::string> shown;
  for (std::size_t i = 0; i <= app::RepeatedLines::kFollowed; ++i) {
    const std::string line = "line " + std::to_string(i);
    for (int again = 0; again < 2; ++again) {
      for (std::string& text : repeated.seen(line, start + std::chrono::seconds(i))) {
        shown.push_back(text);
      }
    }
  }
  // The first one followed makes room for the last, with its count.
  ASSERT_EQ(shown.size(), app::RepeatedLines::kFollowed + 2);
  EXPECT_EQ(shown[app::RepeatedLines::kFollowed], "line 0 (repeated 2 times in the last 16 s)");
}

TEST(PluginOutput, WhatTheCallWritesIsSaidAboutItsUnitAndTheStreamsGoOn) {
  WrittenLog written;
  written.writer->set_format(app::LogFormat::json);
  {
    app::PluginLines lines(app::Log(*written.writer).about("crac-1"));
    for (int call = 0; call < 3; ++call) {
      const app::PluginCall caught(&lines);
      std::printf("rvSize is 0\n");
      std::fputs("SPModbus get error\n", stderr);
    }
  }
  std::vector<std::string> messages;
  for (const std::string& line : written.lines()) {
    const Json::Value value = json_of(line);
    EXPECT_EQ(value["unit"].asString(), "crac-1");
    EXPECT_EQ(value["level"].asString(), "info");
    messages.push_back(value["message"].asString());
  }
  // Standard output is buffered, standard error is not: their order within a call is theirs.
  std::sort(messages.begin(), messages.begin() + 2);
  std::sort(messages.begin() + 2, messages.end());
  EXPECT_EQ(messages,
            (std::vector<std::string>{"SPModbus get error", "rvSize is 0",
                                      "SPModbus get error (repeated 3 times in the last second)",
                                      "rvSize is 0 (repeated 3 times in the last second)"}));
  // Standard output is where it was: a caught call leaves nothing behind in its buffer.
  EXPECT_EQ(std::fflush(stdout), 0);
  EXPECT_EQ(std::ferror(stdout), 0);
}

// A plug-in that writes far more than the pipe holds neither blocks nor leaves the streams
// broken: the call returns, what fitted is said, and the next call is caught as before; the
// same when the output waits for the end of a run.
TEST(PluginOutput, AFloodNeverBlocksTheCall) {
  for (const app::PluginCall::Said said :
       {app::PluginCall::Said::after_the_call, app::PluginCall::Said::when_collected}) {
    WrittenLog written;
    app::PluginLines lines(app::Log(*written.writer));
    const auto start = std::chrono::steady_clock::now();
    {
      const app::PluginCall caught(&lines, said);
      const std::string row(1000, 'x');
      for (int i = 0; i < 4000; ++i) std::printf("%d %s\n", i, row.c_str());  // 4 MB
    }
    lines.collect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    const std::size_t flooded = written.lines().size();
    EXPECT_GT(flooded, 10u);
    EXPECT_LT(flooded, 4000u);
    {
      const app::PluginCall caught(&lines);
      std::printf("after the flood\n");
    }
    EXPECT_EQ(written.lines().back().substr(20), "after the flood");
  }
}

// The file a descriptor is open on: device and inode.
std::pair<dev_t, ino_t> file_of(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return {0, 0};
  return {info.st_dev, info.st_ino};
}

// Output left for later is said about the unit whose calls wrote it, also when a call into
// another unit's device comes first; direct writes to descriptor 2 are caught as well.
TEST(PluginOutput, WhatWaitsIsSaidAboutItsOwnUnit) {
  WrittenLog written;
  written.writer->set_format(app::LogFormat::json);
  {
    app::PluginLines a(app::Log(*written.writer).about("crac-a"));
    app::PluginLines b(app::Log(*written.writer).about("crac-b"));
    const auto later = app::PluginCall::Said::when_collected;
    const auto call = [](app::PluginLines& unit, app::PluginCall::Said said, const char* text) {
      const app::PluginCall caught(&unit, said);
      std::printf("%s\n", text);
    };
    call(a, later, "a 1");
    call(a, later, "a 2");
    call(b, later, "b 1");
    {
      const app::PluginCall caught(&a, later);
      const std::string text = "a 3 on descriptor 2\n";
      ASSERT_EQ(write(2, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    b.collect();  // nothing of b's waits: a's call came since
    call(b, app::PluginCall::Said::after_the_call, "b 2");
    call(a, later, "a 4");
    a.collect();
  }
  std::vector<std::string> said;
  for (const std::string& line : written.lines()) {
    const Json::Value value = json_of(line);
    said.push_back(value["unit"].asString() + ": " + value["message"].asString());
  }
  EXPECT_EQ(said, (std::vector<std::string>{"crac-a: a 1", "crac-a: a 2", "crac-b: b 1",
                                            "crac-a: a 3 on descriptor 2", "crac-b: b 2",
                                            "crac-a: a 4"}));
}

// Descriptors 1 and 2 point at the pipe while a PluginLines lives, not only during a call, and
// are where they were once the last is gone; standard_error() is the one from before.
TEST(PluginOutput, TheDescriptorsAreTakenOnceAndGivenBack) {
  const auto output = file_of(1);
  const auto error = file_of(2);
  EXPECT_EQ(file_of(app::standard_error()), error);
  {
    WrittenLog written;
    app::PluginLines lines(app::Log(*written.writer));
    EXPECT_NE(file_of(1), output);
    EXPECT_EQ(file_of(1), file_of(2));
    EXPECT_EQ(file_of(app::standard_error()), error);
    { const app::PluginCall caught(&lines); }
    EXPECT_EQ(file_of(2), file_of(1)) << "still the pipe after a call";
  }
  EXPECT_EQ(file_of(1), output);
  EXPECT_EQ(file_of(2), error);
  EXPECT_EQ(app::standard_error(), 2);
}

}  // namespace
}  // namespace kv::test
