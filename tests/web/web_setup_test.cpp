// kvhost passwd, and the web settings that only a person can mend: each one line, exit 2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/web/passwords.h"
#include "tests/support/host/http_client.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/host/tmux_session.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

// kvhost with `input` on its standard input.
ProcessResult kvhost_with_input(const std::vector<std::string>& arguments,
                                const std::string& input) {
  // After `sh -c script`, the next argument becomes $0 and the rest "$@", so the input and
  // kvhost's arguments reach the script as data and need no quoting. printf '%s' passes the input
  // on as it is, adding no newline, and the pipeline's status is that of its last command, kvhost.
  std::vector<std::string> argv{"/bin/sh", "-c", "printf '%s' \"$0\" | exec \"$@\"", input};
  for (const std::string& each : kvhost(arguments)) argv.push_back(each);
  return run(argv);
}

TEST(Passwd, PrintsTheSettingsEntryOfAHashOfThePasswordRead) {
  const ProcessResult result = kvhost_with_input({"passwd", "operator"}, "s3cret pw\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
  // The output is one member of a JSON object, name and hash, ready to be pasted into the
  // settings; it needs the braces around it to parse.
  Json::Value entry;
  Json::Reader reader;
  ASSERT_TRUE(reader.parse("{" + result.out + "}", entry)) << result.out;
  ASSERT_TRUE(entry["operator"].isString()) << result.out;
  EXPECT_TRUE(app::password_matches(entry["operator"].asString(), "s3cret pw"));
  // The newline that ends the input line is not part of the password.
  EXPECT_FALSE(app::password_matches(entry["operator"].asString(), "s3cret pw\n"));

  // Three refusals: no password on the input, a user name with a quote in it, which would break
  // the JSON entry if written as it is, and no user name at all.
  for (const auto& [arguments, input] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"passwd", "operator"}, ""}, {{"passwd", "a\"b"}, "pw\n"}, {{"passwd"}, "pw\n"}}) {
    const ProcessResult refused = kvhost_with_input(arguments, input);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(lines_of(refused.err).size(), 1u) << refused.err;
  }
}

// What the terminal shows, once `part` shows (within 20 s).
std::string screen_once(const TmuxSession& tmux, const std::string& part) {
  // The last screen comes back even when the 100 looks of 200 ms run out, so callers check for
  // `part` again themselves.
  std::string screen;
  for (int look = 0; look < 100 && screen.find(part) == std::string::npos; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    screen = tmux.screen();
  }
  return screen;
}

struct TypedCase {
  const char* name;
  const char* first;
  const char* second;
  bool printed;
};

// GoogleTest finds this by argument-dependent lookup and names the case in its messages, instead
// of dumping the bytes of the struct.
void PrintTo(const TypedCase& c, std::ostream* out) {
  *out << c.name;
}

const TypedCase kTyped[] = {
    {"the_same", "s3cret pw", "s3cret pw", true},
    {"a_slip", "s3cret pw", "s3cret pv", false},
};

class PasswdAtATerminal : public ::testing::TestWithParam<TypedCase> {};

// At a terminal the password is asked for twice, unseen; the entry is printed only when both
// are the same.
TEST_P(PasswdAtATerminal, AsksTwiceAndPrintsOnlyWhenBothAgree) {
  if (access(kTmux, X_OK) != 0) GTEST_SKIP() << "tmux is not installed (scripts/deps.sh)";
  TemporaryFolder folder("kvhost-passwd");
  const std::string printed = folder.path + "/entry";
  // Standard output goes to the file, so what the screen shows, prompts and refusals, came another
  // way. The shell creates the file before kvhost starts, so it exists, empty, even when nothing
  // is printed.
  TmuxSession tmux(shell_line(kvhost({"passwd", "operator"})) + "> '" + printed + "'");
  ASSERT_TRUE(tmux.started);
  // capture-pane leaves out the spaces at the end of a line.
  const std::string first = screen_once(tmux, "password:");
  // Nothing is typed before the prompt is there: keys sent earlier could be echoed by the terminal
  // and spoil the check further down.
  ASSERT_NE(first.find("password:"), std::string::npos) << first;
  tmux.keys(GetParam().first);
  tmux.keys("Enter");
  // The second prompt is awaited by its own words, since the first is still on the screen.
  const std::string asked = screen_once(tmux, "the same password again:");
  EXPECT_NE(asked.find("the same password again:"), std::string::npos) << asked;
  tmux.keys(GetParam().second);
  tmux.keys("Enter");
  const std::string told = screen_once(tmux, GetParam().printed ? "" : "passwd: the two");
  EXPECT_EQ(told.find(GetParam().first), std::string::npos) << "never echoed:\n" << told;
  std::string text;
  // The newline marks the entry as fully written; without waiting for it a look could catch the
  // file empty or half done. When no entry is expected there is nothing to wait for.
  for (int look = 0; look < 100 && GetParam().printed && text.find('\n') == std::string::npos;
       ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Opened anew at each look, so that reading starts from the beginning and no end-of-file state
    // is left over.
    std::ifstream file(printed);
    std::stringstream read;
    read << file.rdbuf();
    text = read.str();
  }
  std::ifstream file(printed);
  std::stringstream entry;
  entry << file.rdbuf();
  // The refusal was awaited on the screen above, so the file is found empty after the passwords
  // were compared, not merely before.
  if (!GetParam().printed) {
    EXPECT_NE(tmux.screen().find("kvhost: passwd: the two passwords differ; nothing was printed, "
                                 "try again"),
              std::string::npos)
        << tmux.screen();
    EXPECT_EQ(entry.str(), "");
    return;
  }
  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse("{" + entry.str() + "}", parsed)) << entry.str();
  EXPECT_TRUE(app::password_matches(parsed["operator"].asString(), "s3cret pw")) << entry.str();
}

// The case names become part of the test names, where GoogleTest takes letters, digits and
// underscores; hence "a_slip" and not "a slip".
INSTANTIATE_TEST_SUITE_P(Passwd, PasswdAtATerminal, ::testing::ValuesIn(kTyped),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(WebSettings, WhatOnlyAPersonCanMendIsOneLineAndExit2) {
  TemporaryFolder folder("kvhost-web-settings");
  const std::string hash = app::hash_password("pw").value();
  // Kept from others, as a file with password hashes must be.
  const auto settings = [&](const std::string& name, const std::string& body) {
    const std::string path = folder.file(name, body);
    // The mode is set after the file is written, so it does not depend on the umask of whoever
    // runs the tests.
    chmod(path.c_str(), 0600);
    return path;
  };
  const std::string good = settings("good.json", "{\"web-users\": {\"op\": \"" + hash + "\"}}");
  // Must live until the last case has run: the fifth expects this port to be in use.
  const HeldPort taken;
  const std::string in_use = std::to_string(taken.port);

  struct Case {
    std::string settings;
    std::vector<std::string> options;
    std::string said;
  };
  // The first three cases have faulty users and a plain port; the others share the good settings,
  // so the fault lies in the options: an IPv6 address without brackets, a port in use, a
  // certificate without its key, and files that do not exist. The last string is what the message
  // must contain, so that the person learns what to mend.
  const std::vector<Case> cases{
      {settings("none.json", "{}"), {"--web-listen", "9999"}, "web-users"},
      {settings("plain.json", "{\"web-users\": {\"op\": \"pw\"}}"),
       {"--web-listen", "9999"},
       "kvhost passwd"},
      {settings("list.json", "{\"web-users\": [\"op\"]}"), {"--web-listen", "9999"}, "web-users"},
      {good, {"--web-listen", "::1:9999"}, "--web-listen"},
      {good, {"--web-listen", in_use}, "address already in use"},
      {good, {"--web-listen", "9999", "--web-cert", "/nonexistent.pem"}, "--web-key"},
      {good,
       {"--web-listen", "9999", "--web-cert", "/nonexistent.pem", "--web-key", "/nonexistent.pem"},
       "/nonexistent.pem"},
  };
  for (const Case& c : cases) {
    // --settings goes before the command, the web options after it.
    std::vector<std::string> arguments{"--settings", c.settings, "poll",     "--plugin",
                                       kPluginPath,  "--port",   "/dev/null"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProcessResult result = run(kvhost(arguments));
    EXPECT_EQ(result.status, 2) << c.said << ": " << result.err;
    // The status alone would not tell one refusal from another; the single line has to name this
    // case's cause.
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace kv::test
