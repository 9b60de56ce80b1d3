// What kvhost says on standard error as its users see it: one JSON object a line when asked
// for, the plug-in's lines about their unit and shown once, and --quiet keeping only what
// went wrong.
#include <jsoncpp/json/reader.h>

#include <algorithm>
#include <memory>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"

namespace kv::test {
namespace {

Json::Value json_line(const std::string& line) {
  Json::CharReaderBuilder builder;
  // By default the reader ignores what follows the first value; this setting makes two objects on
  // one line an error.
  builder["failIfExtra"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &value, &errors) &&
              value.isObject())
      << errors << ": " << line;
  return value;
}

TEST(LogLines, JsonForLogShippersWithThePlugInsLinesShownOnce) {
  SimulatorProcess simulator;
  const ProcessResult result =
      run(with_plugin({"poll", "--port", simulator.port, "--cycles", "3", "--interval", "0",
                       "--timeout-ms", "3000", "--log-format", "json"}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out).size(), 3u) << "the views stay on standard output";
  std::vector<std::string> messages;
  for (const std::string& line : lines_of(result.err)) {
    const Json::Value value = json_line(line);
    EXPECT_TRUE(value["time"].isString()) << line;
    EXPECT_EQ(value["level"].asString(), "info") << line;
    EXPECT_EQ(value["unit"].asString(), "slave-1") << line;
    messages.push_back(value["message"].asString());
  }
  // Five lines: the plug-in's line when first seen, one for each of the three cycles, and its
  // count at the end. Hence messages[cycle] is the line of that cycle.
  ASSERT_EQ(messages.size(), 5u) << result.err;
  EXPECT_EQ(messages[0], "rvSize is 0");
  for (int cycle = 1; cycle <= 3; ++cycle) {
    EXPECT_EQ(messages[cycle].rfind("cycle " + std::to_string(cycle) + " completed in ", 0), 0u)
        << messages[cycle];
  }
  // The count includes the showing at the start: three cycles print the line three times. Only the
  // beginning is compared, as the time span after it varies.
  EXPECT_EQ(messages[4].rfind("rvSize is 0 (repeated 3 times in the last ", 0), 0u) << messages[4];
}

TEST(LogLines, QuietKeepsWhatWentWrongAndNothingElse) {
  // The first answer to the read of 700..707 is lost; with no retries cycle 1 fails, and cycle 2
  // completes.
  SimulatorProcess simulator({"--drop", "1", "--fault-address", "700", "--fault-limit", "1"});
  const ProcessResult result =
      run(with_plugin({"poll", "--port", simulator.port, "--cycles", "2", "--interval", "0",
                       "--retries", "0", "--timeout-ms", "800", "--quiet"}));
  // One failed cycle is enough for status 1, although the last one completed.
  EXPECT_EQ(result.status, 1);
  const std::vector<std::string> lines = lines_of(result.err);
  // The single line is the failure; cycle 2's completion and the plug-in's own lines are at level
  // info and stay out.
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_NE(lines[0].find(" cycle 1 failed at step 23 (holding registers 700..707)"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace kv::test
