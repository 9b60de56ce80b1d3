// What kvhost reads and writes outside its line: a settings file that is no file, too large or
// too deep is refused at once under a memory limit, empty option values are usage errors, and
// a result that cannot be written fails the run.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/sanitizer.h"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Far above what kvhost needs, far below what reading /dev/zero to its end would take.
constexpr const char* kMemoryLimitKiB = "262144";

struct Folder : TemporaryFolder {
  Folder() : TemporaryFolder("kvhost-bounds") {}
  std::string fifo(const std::string& name) const {
    mkfifo((*this / name).c_str(), 0600);
    return *this / name;
  }
};

// Whether kvhost reserves much address space of its own: under an emulator, or with the
// address sanitizer's shadow memory. A memory limit would then stop it before it starts.
bool reserves_address_space() {
#ifdef KV_ASAN
  return true;
#else
  return *kEmulator[0] != '\0';
#endif
}

// The shell command line of kvhost with these arguments, each quoted.
std::string shell_words(const std::vector<std::string>& argv) {
  std::string words;
  for (const std::string& word : argv) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    words += (words.empty() ? "" : " ") + quoted + "'";
  }
  return words;
}

// kvhost under a memory limit, where a limit can be had.
ProcessResult run_limited(const std::vector<std::string>& arguments,
                          const std::string& redirect = "") {
  const std::string limit =
      reserves_address_space() ? "" : std::string("ulimit -v ") + kMemoryLimitKiB + "; ";
  return run({"/bin/sh", "-c", limit + "exec " + shell_words(kvhost(arguments)) + redirect}, 30s);
}

struct SettingsCase {
  const char* name;
  std::string (*make)(Folder&);
  const char* reason;
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

// clang-format off
const SettingsCase kSettingsFiles[] = {
  {"dev_zero",    [](Folder&) { return std::string("/dev/zero"); },                         "not a regular file"},
  {"fifo",        [](Folder& f) { return f.fifo("settings.fifo"); },                        "not a regular file"},
  {"two_mib",     [](Folder& f) { return f.file("big.json", std::string(2u << 20, ' ')); }, "larger than 1 MiB"},
  {"deep_arrays", [](Folder& f) { return f.file("deep.json", std::string(100000, '[') + std::string(100000, ']')); },
                  "nested more than"},
  {"deep_objects",[](Folder& f) {
                    std::string text;
                    for (int i = 0; i < 100000; ++i) text += "{\"a\":";
                    return f.file("deep-objects.json", text + "1" + std::string(100000, '}'));
                  },
                  "nested more than"},
};
// clang-format on

class UnreadableSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(UnreadableSettings, AreAUsageErrorNamingTheFile) {
  Folder folder;
  const std::string path = GetParam().make(folder);
  for (const char* command : {"poll", "command"}) {
    std::vector<std::string> arguments{"--settings", path, command, "--port", "/dev/null"};
    if (std::string(command) == "command") arguments.push_back("on");
    const ProcessResult result = run_limited(arguments);
    EXPECT_EQ(result.status, 2) << command << ": " << result.err;
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("kvhost: settings file " + path + ": ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().reason), std::string::npos) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Kvhost, UnreadableSettings, ::testing::ValuesIn(kSettingsFiles),
                         CaseName());

TEST(OptionValues, EmptyNumbersAndPathsAreUsageErrors) {
  Folder folder;
  const std::string empty_history = folder.file("empty-history.json", R"({"history": ""})");
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"poll", "--port", "/dev/null", "--cycles", ""},
           {"poll", "--port", "/dev/null", "--retries", ""},
           {"poll", "--port", "/dev/null", "--interval", ""},
           {"poll", "--port", "/dev/null", "--timeout-ms", ""},
           {"poll", "--port", "/dev/null", "--history", ""},
           {"poll", "--port", "/dev/null", "--resume", ""},
           {"poll", "--port", "/dev/null", "--plugin", ""},
           {"poll", "--port", ""},
           {"command", "--port", "/dev/null", "--slave", "", "on"},
           {"--settings", "", "poll", "--port", "/dev/null"},
           {"--settings", empty_history, "poll", "--port", "/dev/null"},
       }) {
    const ProcessResult result = run(kvhost(arguments));
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(arguments) << result.err;
    EXPECT_NE(result.err.find("must not be empty"), std::string::npos)
        << ::testing::PrintToString(arguments) << result.err;
  }
}

TEST(StandardOutput, AResultThatCannotBeWrittenFailsTheRun) {
  sim::BackgroundSimulator simulator({});
  const std::vector<std::vector<std::string>> runs{
      {"command", "--plugin", kPluginPath, "--port", simulator.port(), "on"},
      {"poll", "--plugin", kPluginPath, "--port", simulator.port(), "--cycles", "1"},
      {"fields"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    const ProcessResult result = run_limited(arguments, " > /dev/full");
    EXPECT_EQ(result.status, 1) << arguments[0] << ": " << result.err;
    EXPECT_NE(as_kvhost_lines(result.err).find("kvhost: cannot write to standard output"),
              std::string::npos)
        << arguments[0] << ": " << result.err;
  }
}

// Every kind of result: the help and the version that CLI11 prints, a check, a watch line, an
// outcome handed back by a poller.
TEST(StandardOutput, EveryKindOfResultThatCannotBeWrittenFailsTheRun) {
  sim::BackgroundSimulator simulator({});
  Folder folder;
  const std::string site = folder.file(
      "site.json", std::string(R"({"plugin": ")") + kPluginPath + R"(", "port": "/dev/ttyUSB0"})");
  const std::string socket_path = folder / "poller.sock";
  PretendPoller poller(socket_path, false);
  ASSERT_TRUE(poller.listening) << poller.failure;
  const std::vector<std::vector<std::string>> runs{
      {"--help"},
      {"poll", "--help"},
      {"--version"},
      {"check", site},
      {"watch", "--plugin", kPluginPath, "--port", simulator.port(), "--cycles", "1"},
      {"command", "--control", socket_path, "on"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    const std::string shown = ::testing::PrintToString(arguments);
    const ProcessResult written = run_limited(arguments);
    EXPECT_EQ(written.status, 0) << shown << ": " << written.err;
    EXPECT_FALSE(written.out.empty()) << shown;
    const ProcessResult result = run_limited(arguments, " > /dev/full");
    EXPECT_EQ(result.status, 1) << shown << ": " << result.err;
    EXPECT_NE(as_kvhost_lines(result.err).find("kvhost: cannot write to standard output"),
              std::string::npos)
        << shown << ": " << result.err;
  }
}

}  // namespace
}  // namespace kv::test
