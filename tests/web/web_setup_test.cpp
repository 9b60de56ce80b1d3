// kvhost passwd, and the web settings that only a person can mend: each one line, exit 2.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/value.h>

#include <string>

#include "app/web/passwords.h"
#include "tests/support/host/http_client.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

// kvhost with `input` on its standard input.
ProcessResult kvhost_with_input(const std::vector<std::string>& arguments,
                                const std::string& input) {
  // After -c, the shell binds the first extra argument to $0 and the rest to $@. The input
  // therefore travels as $0 and needs no quoting, and printf '%s' passes it on unchanged, with no
  // newline added. The exit status is that of kvhost, the last command of the pipe.
  std::vector<std::string> argv{"/bin/sh", "-c", "printf '%s' \"$0\" | exec \"$@\"", input};
  for (const std::string& each : kvhost(arguments)) argv.push_back(each);
  return run(argv);
}

TEST(Passwd, PrintsTheSettingsEntryOfAHashOfThePasswordRead) {
  const ProcessResult result = kvhost_with_input({"passwd", "operator"}, "s3cret pw\n");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find("s3cret"), std::string::npos);
  Json::Value entry;
  Json::Reader reader;
  // The output is a bare member, name and hash, ready to paste into the settings; the braces make
  // it an object that can be parsed.
  ASSERT_TRUE(reader.parse("{" + result.out + "}", entry)) << result.out;
  ASSERT_TRUE(entry["operator"].isString()) << result.out;
  EXPECT_TRUE(app::password_matches(entry["operator"].asString(), "s3cret pw"));
  // The newline that ended the input is not part of the password.
  EXPECT_FALSE(app::password_matches(entry["operator"].asString(), "s3cret pw\n"));

  // Refused are an empty password, a user name holding a quote, and a missing user name.
  for (const auto& [arguments, input] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"passwd", "operator"}, ""}, {{"passwd", "a\"b"}, "pw\n"}, {{"passwd"}, "pw\n"}}) {
    const ProcessResult refused = kvhost_with_input(arguments, input);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_EQ(lines_of(refused.err).size(), 1u) << refused.err;
  }
}

TEST(WebSettings, WhatOnlyAPersonCanMendIsOneLineAndExit2) {
  TemporaryFolder folder("kvhost-web-settings");
  const std::string hash = app::hash_password("pw").value();
  // Kept from others, as a file with password hashes must be.
  const auto settings = [&](const std::string& name, const std::string& body) {
    const std::string path = folder.file(name, body);
    chmod(path.c_str(), 0600);
    return path;
  };
  const std::string good = settings("good.json", "{\"web-users\": {\"op\": \"" + hash + "\"}}");
  // The port stays held until the test ends, so the case that listens on it meets a port in use.
  const HeldPort taken;
  const std::string in_use = std::to_string(taken.port);

  struct Case {
    std::string settings;
    std::vector<std::string> options;
    // A fragment that the one line on standard error has to contain.
    std::string said;
  };
  // The first three cases vary the settings file under a valid listen option; the others use the
  // good file, so that the option itself is what gets refused. They cover an IPv6 address without
  // brackets, a port in use, a certificate without its key, and files that do not exist.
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
    std::vector<std::string> arguments{"--settings", c.settings, "poll",     "--plugin",
                                       kPluginPath,  "--port",   "/dev/null"};
    // The web options go last, behind the poll command they belong to.
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const ProcessResult result = run(kvhost(arguments));
    EXPECT_EQ(result.status, 2) << c.said << ": " << result.err;
    EXPECT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace kv::test
