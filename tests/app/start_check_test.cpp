// `kvhost check` is poll's own start: each setting that makes poll exit 2 before it opens
// anything makes check exit 2 with the same line. One table of bad settings, each file with
// one fault, read by both.
#include <ostream>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {
namespace {

// Each entry pairs a settings text with the one complaint it must cause. A second fault in the
// text would leave it open which of them is reported, so a new entry keeps everything but the
// tested setting acceptable.
struct BadSettings {
  const char* name;
  std::string file;   // the settings file
  std::string error;  // the line, after "kvhost: settings file FILE: "
};

// A hash made by `kvhost passwd op` (of "pw").
const std::string kHash =
    "$argon2id$v=19$m=19456,t=2,p=1$pyA8HSDZnNoV1SuFMTfnFA$CVB0Xr+bW88fnuXuldWCGmNo9eQAFKA/"
    "PkegzWSXpL0";
// Shared by the entries that put a control character into a setting: each prefixes the quoted key,
// giving "port" must not hold and so on. Like kHash it has to be defined above kBadSettings, since
// strings at namespace scope are constructed in the order they are written and the table copies
// from both.
const std::string kControl =
    "must not hold a control character (a line break, a tab, NUL, ESC, ...)";

// clang-format off
const BadSettings kBadSettings[] = {
  {"web_listen_without_users",
   R"({"port": "/dev/null", "web-listen": "127.0.0.1:9120"})",
   R"("web-listen": nobody may log in; add "web-users": {"NAME": "HASH"} to the settings file (kvhost passwd NAME prints the entry))"},
  {"web_users_an_array",
   R"({"port": "/dev/null", "web-listen": "9120", "web-users": ["op"]})",
   R"("web-users" must be {"NAME": "HASH"})"},
  {"web_user_without_a_hash",
   R"({"port": "/dev/null", "web-listen": "9120", "web-users": {"op": "pw"}})",
   R"("web-users": the user "op" needs a hash made by kvhost passwd)"},
  {"web_user_named_with_an_escape",
   R"({"port": "/dev/null", "web-listen": "9120", "web-users": {"op\u001b[2J": ")" + kHash + R"("}})",
   R"("web-users" and "web-viewers": a name holds a control character)"},
  {"web_cert_without_its_key",
   R"({"port": "/dev/null", "web-listen": "9120", "web-users": {"op": ")" + kHash + R"("}, "web-cert": "/dev/null"})",
   R"("web-cert" and "web-key" go together)"},
  {"web_key_unreadable",
   R"({"port": "/dev/null", "web-listen": "9120", "web-users": {"op": ")" + kHash + R"("}, "web-cert": "/dev/null", "web-key": "/nonexistent/site.key"})",
   R"("web-key" /nonexistent/site.key: no such file)"},
  {"web_listen_with_a_path",
   R"({"port": "/dev/null", "web-listen": "127.0.0.1:9120/", "web-users": {"op": ")" + kHash + R"("}})",
   R"("web-listen" must be [HOST:]PORT with a port of 1 to 65535, an IPv6 host in brackets (e.g. [::1]:9120), not "127.0.0.1:9120/")"},
  {"mqtt_cafile_unreadable",
   R"({"port": "/dev/null", "mqtt": "mqtts://127.0.0.1", "mqtt-cafile": "/nonexistent/ca.pem"})",
   R"("mqtt-cafile" "/nonexistent/ca.pem": cannot read it: No such file or directory)"},
  {"influx_token_with_a_line_break",
   R"({"port": "/dev/null", "influx": "http://127.0.0.1:8086/write?db=site", "influx-token": "t0k3n\r\nX-Injected: yes"})",
   R"("influx-token" )" + kControl},
  {"mqtt_prefix_with_a_nul",
   R"({"port": "/dev/null", "mqtt": "mqtt://127.0.0.1", "mqtt-prefix": "site\u0000one"})",
   R"("mqtt-prefix" )" + kControl},
  {"mqtt_username_with_a_line_break",
   R"({"port": "/dev/null", "mqtt": "mqtt://127.0.0.1", "mqtt-username": "op\nerator"})",
   R"("mqtt-username" )" + kControl},
  {"port_with_an_escape",
   R"({"port": "/dev/tty\u001b[31mUSB0"})",
   R"("port" )" + kControl},
  {"history_with_a_bell",
   R"({"port": "/dev/null", "history": "/var/lib/kv\u0007.db"})",
   R"("history" )" + kControl},
  {"text_after_the_object",
   R"({"port": "/dev/null"} {"baud": 19200})",
   "not valid JSON: line 1, column 23: Extra non-whitespace after JSON value."},
  {"a_byte_that_is_no_utf8",
   "{\"port\": \"/dev/caf\xe9\"}",
   "not valid JSON: line 1, column 19: a byte that is no UTF-8"},
  {"an_escaped_lone_surrogate",
   R"({"port": "/dev/null", "control-group": "\udc00"})",
   "not valid JSON: an escape that is no character (a lone surrogate)"},
};
// clang-format on

void PrintTo(const BadSettings& c, std::ostream* out) {
  *out << c.name;
}

class BadSettingsCase : public ::testing::TestWithParam<BadSettings> {
 protected:
  // The file of the case in a folder of its own, and the line that names its fault.
  void SetUp() override {
    // Written first because the expected line contains the path this returns.
    file = folder.file("site.json", GetParam().file);
    expected = "kvhost: settings file " + file + ": " + GetParam().error;
  }

  // A member rather than a local of SetUp, so that the folder still exists when the test body runs
  // kvhost on the file.
  TemporaryFolder folder;
  std::string file;
  std::string expected;
};

// Here the file is a plain argument of the subcommand; poll gets it through the global option
// --settings.
TEST_P(BadSettingsCase, CheckNamesItAndExitsTwo) {
  const ProcessResult result = run(kvhost({"check", file}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  // Comparing the whole list of lines also fails the test on an additional warning or a repeated
  // message, which a search for the text would let through.
  EXPECT_EQ(lines_of(result.err), std::vector<std::string>{expected});
}

// Both tests compare with the same string built in SetUp, so a wording changed for only one of the
// two commands fails here or above.
TEST_P(BadSettingsCase, PollRefusesItAtStartWithTheSameLine) {
  const ProcessResult result = run(kvhost({"--settings", file, "poll"}));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(lines_of(result.err), std::vector<std::string>{expected});
}

// Every entry of the table runs through both tests, so a new bad setting needs only a new entry.
INSTANTIATE_TEST_SUITE_P(Settings, BadSettingsCase, ::testing::ValuesIn(kBadSettings), CaseName());

}  // namespace
}  // namespace kv::test
