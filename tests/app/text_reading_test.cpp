// What kvhost reads from outside, read one way for every input: JSON texts, the characters of a
// value, and the addresses of peers and servers (HOST:PORT and URLs). The expected texts are
// jsoncpp's and libcurl's own, and the code points those of the Unicode standard.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/base/json_reading.h"
#include "app/base/net_address.h"
#include "app/base/setup_error.h"
#include "app/base/text_checks.h"
#include "app/host/control_protocol.h"
#include "app/settings/settings.h"
#include "app/settings/settings_file.h"
#include "app/sinks/mqtt_set_message.h"

namespace kv::test {
namespace {

using app::JsonFault;

// One row per text given to read_json under kSmall. The text is a std::string because a row may be
// computed: too_large is "[" plus 62 spaces plus "1]", which makes 65 bytes, one more than the 64
// allowed.
struct JsonCase {
  const char* name;
  std::string text;
  // nullopt marks a text that must be accepted, so a single comparison covers both the acceptance
  // and the kind of refusal.
  std::optional<JsonFault> fault;
  // Compared on accepted rows too, where it must stay empty. Columns count bytes from 1: in {"a":
  // "\xff"} the stray byte is the eighth, hence "column 8".
  const char* why;  // the reason, when refused
};

// At most 64 bytes, nested at most 3 deep (jsoncpp counts the innermost value as a level).
constexpr app::JsonLimits kSmall{64, 3};

// clang-format off
const JsonCase kJsonCases[] = {
  {"an_object",            R"({"a": [1, 2]})",                std::nullopt, ""},
  {"a_comment_after_it",   "{\"a\": 1} // the site's",        std::nullopt, ""},
  {"chinese_text",         "{\"\xe6\xb8\xa9\xe5\xba\xa6\": 1}", std::nullopt, ""},
  {"an_escaped_pair",      R"(["\ud83d\ude00"])",             std::nullopt, ""},
  {"a_key_twice",          R"({"baud": 9600, "baud": 19200})", JsonFault::not_json, "line 1, column 16: Duplicate key: 'baud'"},
  {"text_after_it",        R"({"a": 1} {"b": 2})",            JsonFault::not_json, "line 1, column 10: Extra non-whitespace after JSON value."},
  {"a_second_line",        "{\n  \"a\" 1}",                   JsonFault::not_json, "line 2, column 7: Missing ':' after object member name"},
  {"a_stray_byte",         "{\"a\": \"\xff\"}",               JsonFault::not_json, "line 1, column 8: a byte that is no UTF-8"},
  {"an_overlong_slash",    "[\"\xc0\xaf\"]",                  JsonFault::not_json, "line 1, column 3: a byte that is no UTF-8"},
  {"a_raw_surrogate",      "[\"\xed\xa0\x80\"]",              JsonFault::not_json, "line 1, column 3: a byte that is no UTF-8"},
  {"a_byte_in_a_comment",  "[1] // \xfe",                     JsonFault::not_json, "line 1, column 8: a byte that is no UTF-8"},
  {"an_escaped_lone_low",  R"(["\udc00"])",                   JsonFault::not_json, "an escape that is no character (a lone surrogate)"},
  {"an_escaped_lone_high", R"(["\ud800"])",                   JsonFault::not_json, "line 1, column 2: additional six characters expected to parse unicode surrogate pair."},
  {"a_lone_key_surrogate", R"({"\udfff": 1})",                JsonFault::not_json, "an escape that is no character (a lone surrogate)"},
  {"as_deep_as_allowed",   "[[1]]",                           std::nullopt, ""},
  {"too_deep",             "[[[1]]]",                         JsonFault::too_deep, "nested more than 3 levels deep"},
  {"too_large",            "[" + std::string(62, ' ') + "1]", JsonFault::too_large, "larger than 64 bytes"},
};
// clang-format on

class JsonReading : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonReading, RefusesWhatIsNotOneStrictTextAndSaysWhy) {
  const app::JsonText read = app::read_json(GetParam().text, kSmall);
  // Both sides are optionals, so a text wrongly accepted and a text refused for another fault both
  // fail here.
  EXPECT_EQ(read.fault, GetParam().fault);
  EXPECT_EQ(read.why, GetParam().why);
  // Callers test the result as a bool, so that conversion has to agree with the fault: true
  // exactly when there is none.
  EXPECT_EQ(static_cast<bool>(read), !GetParam().fault.has_value());
}

// The prefix registers these cases as the suite Inputs/JsonReading, apart from the plain
// JsonReading tests below, so the two kinds can share a name without clashing over their fixture
// class.
INSTANTIATE_TEST_SUITE_P(Inputs, JsonReading, ::testing::ValuesIn(kJsonCases),
                         [](const ::testing::TestParamInfo<JsonCase>& c) {
                           // GoogleTest takes only letters, digits and underscores here and wants
                           // each name once, so a new row needs a name of that form that no other
                           // row has.
                           return std::string(c.param.name);
                         });

TEST(JsonReading, GivesTheValueRead) {
  // Fifteen bytes and exactly three levels (the object, the array, the values in it), so the text
  // sits right at the depth kSmall allows. One more level would make it a refusal.
  const app::JsonText read = app::read_json(R"({"a": [1, "x"]})", kSmall);
  // Stops the test on a refusal, as the lookups below mean something only for a text that was
  // read.
  ASSERT_TRUE(read) << read.why;
  EXPECT_EQ(read.value["a"][0].asInt(), 1);
  EXPECT_EQ(read.value["a"][1].asString(), "x");
}

// The same faults refused by every reader of JSON: the control socket's, MQTT's set messages'
// and the settings file's, which once took a key given twice, text after the object or bytes
// that are no UTF-8.
TEST(JsonReading, EveryInputRefusesTheSameFaults) {
  // In order: a key given twice, a second object after the first, and a byte that is no UTF-8
  // inside a string.
  for (const std::string& fault : {std::string(R"({"slave":1,"action":"on","action":"off"})"),
                                   std::string(R"({"slave":1,"action":"on"} {"slave":2})"),
                                   std::string("{\"slave\":1,\"action\":\"on\",\"x\":\"\xff\"}")}) {
    SCOPED_TRACE(fault);
    std::string error;
    // Each reader reports a refusal in its own way: parse_request by a false result,
    // parse_set_message by a result without a command, apply_settings_text by throwing SetupError.
    // Only the refusal is checked here; the wording is left to the table above.
    EXPECT_FALSE(app::parse_request(fault, app::CommandRules{}, error));
    EXPECT_FALSE(app::parse_set_message(fault, app::SetPointLimits{}).command);
    // Made anew for each text, so that nothing an earlier round may have set is carried into the
    // next.
    app::Settings settings;
    EXPECT_THROW(app::apply_settings_text(
                     fault, "settings file site.json", {}, {{"slave", false}, {"action", false}},
                     [](const std::string&) { return false; }, settings),
                 app::SetupError);
  }
}

// One row holds the expected answers of all three text checks for the same bytes. The text is a
// std::string with its length given where needed: the nul row holds four bytes, and a plain
// literal would end after "kv".
struct CharactersCase {
  const char* name;
  std::string text;
  bool utf8;
  // Judged by code point, not by byte: \xc2\x9b is U+009B and counts as a control character, while
  // the surrogate row, whose last byte is a bare \x80, does not, since those bytes form no
  // character.
  bool control;
  const char* quoted;
};

// clang-format off
const CharactersCase kCharacters[] = {
  {"plain",            "site-1",                         true,  false, R"("site-1")"},
  {"quote_backslash",  "a\"b\\",                         true,  false, R"("a\"b\\")"},
  {"line_break",       "a\r\nb",                         true,  true,  R"("a\r\nb")"},
  {"tab",              "a\tb",                           true,  true,  R"("a\tb")"},
  {"nul",              std::string("kv\0x", 4),          true,  true,  R"("kv\u0000x")"},
  {"escape",           "\x1b[31m",                       true,  true,  R"("\u001b[31m")"},
  {"delete",           "\x7f",                           true,  true,  R"("\u007f")"},
  {"c1_csi",           "\xc2\x9b",                       true,  true,  R"("\u009b")"},
  {"chinese",          "\xe6\xb8\xa9\xe5\xba\xa6",       true,  false, "\"\xe6\xb8\xa9\xe5\xba\xa6\""},
  {"four_bytes",       "\xf0\x9f\x98\x80",               true,  false, "\"\xf0\x9f\x98\x80\""},
  {"no_utf8_byte",     "caf\xe9",                        false, false, R"("caf\xe9")"},
  {"overlong_nul",     "\xc0\x80",                       false, false, R"("\xc0\x80")"},
  {"beyond_10ffff",    "\xf4\x90\x80\x80",               false, false, R"("\xf4\x90\x80\x80")"},
  {"surrogate",        "\xed\xa0\x80",                   false, false, R"("\xed\xa0\x80")"},
  {"cut_short",        "\xe6\xb8",                       false, false, R"("\xe6\xb8")"},
};
// clang-format on

TEST(TextChecks, UtfEightControlCharactersAndQuoting) {
  for (const CharactersCase& c : kCharacters) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(app::is_utf8(c.text), c.utf8);
    EXPECT_EQ(app::has_control_character(c.text), c.control);
    EXPECT_EQ(app::quoted_text(c.text), c.quoted);
  }
}

// The same text can be right in one form and refused in another: "0" is refused under kListen and
// read as port 0 under kFreePort.
struct HostPortCase {
  const char* text;
  app::HostPortForm form;
  const char* host;  // nullptr: refused
  int port;
};

// No default host, so the text must name both parts: "502" and ":502" are refused, and so is port
// 0.
constexpr app::HostPortForm kGateway{};
constexpr app::HostPortForm kListen{"127.0.0.1", 1};
// Differs from kListen only in allowing port 0, with which a server asks the system for any free
// port.
constexpr app::HostPortForm kFreePort{"127.0.0.1", 0};

// clang-format off
const HostPortCase kHostPorts[] = {
  {"10.0.0.5:502",     kGateway,  "10.0.0.5",  502},
  {"gw-2.site_a:1502", kGateway,  "gw-2.site_a", 1502},
  {"[::1]:502",        kGateway,  "::1",       502},
  {"[fe80::2]:65535",  kGateway,  "fe80::2",   65535},
  {"127.1:502",        kGateway,  "127.0.0.1", 502},  // libcurl writes an IPv4 address in full
  {"::1:502",          kGateway,  nullptr,     0},
  {"[::1:502",         kGateway,  nullptr,     0},
  {"[10.0.0.5]:502",   kGateway,  nullptr,     0},
  {"10.0.0.5",         kGateway,  nullptr,     0},
  {"10.0.0.5:",        kGateway,  nullptr,     0},
  {":502",             kGateway,  nullptr,     0},
  {"502",              kGateway,  nullptr,     0},
  {"host:0",           kGateway,  nullptr,     0},
  {"host:65536",       kGateway,  nullptr,     0},
  {"host:5x",          kGateway,  nullptr,     0},
  {"host:+5",          kGateway,  nullptr,     0},
  {"ho st:5",          kGateway,  nullptr,     0},
  {"a,b:5",            kGateway,  nullptr,     0},
  {"a/b:5",            kGateway,  nullptr,     0},
  {"user@host:5",      kGateway,  nullptr,     0},
  {"h%41:5",           kGateway,  nullptr,     0},
  {"host\n:5",         kGateway,  nullptr,     0},
  {"9120",             kListen,   "127.0.0.1", 9120},
  {":9120",            kListen,   "127.0.0.1", 9120},
  {"0.0.0.0:9120",     kListen,   "0.0.0.0",   9120},
  {"[::]:9120",        kListen,   "::",        9120},
  {"localhost",        kListen,   nullptr,     0},
  {"0",                kListen,   nullptr,     0},
  {"",                 kListen,   nullptr,     0},
  {"0",                kFreePort, "127.0.0.1", 0},
  {"[::1]:0",          kFreePort, "::1",       0},
};
// clang-format on

TEST(HostPort, OneReadingForGatewaysServersAndTheSimulator) {
  for (const HostPortCase& c : kHostPorts) {
    SCOPED_TRACE(c.text);
    const std::optional<app::HostPort> read = app::parse_host_port(c.text, c.form);
    // Has to end the test on a mismatch: a refused row has a null host, and comparing a
    // std::string with a null pointer below would be undefined.
    ASSERT_EQ(read.has_value(), c.host != nullptr);
    if (!read) continue;
    EXPECT_EQ(read->host, c.host);
    EXPECT_EQ(read->port, c.port);
  }
  // An IPv6 host gets its brackets back, since "::1:502" without them is refused by the table
  // above; a name, as in the next check, gets none.
  EXPECT_EQ((app::HostPort{"::1", 502}).text(), "[::1]:502");
  EXPECT_EQ((app::HostPort{"gw", 502}).text(), "gw:502");
}

// Accepted and refused URLs share these columns. On a refused row only the fault and the error's
// text are compared, so the port, path and query there are fillers.
struct UrlCase {
  const char* text;
  std::optional<app::UrlFault> fault;
  const char* said;  // the host when read, else the error's text
  int port;
  // "/" when the URL gives no path, so an accepted URL without one reads the same as one ending in
  // a slash.
  const char* path;
  const char* query;
};

// clang-format off
const UrlCase kUrls[] = {
  {"mqtt://broker",                   std::nullopt, "broker",  0,    "/",      ""},
  {"mqtts://Broker.Site:8883/",       std::nullopt, "Broker.Site", 8883, "/",  ""},
  {"http://[::1]:8086/write?db=site", std::nullopt, "::1",     8086, "/write", "db=site"},
  {"http://user:pw@db/write",         app::UrlFault::credentials, "", 0, "", ""},
  {"http://:pw@db/write",             app::UrlFault::credentials, "", 0, "", ""},
  {"http://db:0/write",               app::UrlFault::port, "the port must be 1 to 65535", 0, "", ""},
  {"mqtt://broker:",                  app::UrlFault::port, "the port must be 1 to 65535", 0, "", ""},
  {"http://db:86x/write",             app::UrlFault::port, "Port number was not a decimal number between 0 and 65535", 0, "", ""},
  {"db:8086/write",                   app::UrlFault::scheme, "", 0, "", ""},
  {"://db/write",                     app::UrlFault::scheme, "", 0, "", ""},
  {"http://db/a b",                   app::UrlFault::characters, "", 0, "", ""},
  {"http://db/\x1b[2J",               app::UrlFault::characters, "", 0, "", ""},
  {"http://db/caf\xc3\xa9",           app::UrlFault::characters, "", 0, "", ""},
  {"http://:8086/write",              app::UrlFault::form, "No host part in the URL", 0, "", ""},
  {"http://a,b/write",                app::UrlFault::form, "Bad hostname", 0, "", ""},
};
// clang-format on

TEST(Url, ReadByLibcurlAndRefusedWithAReasonThatNeverRepeatsIt) {
  for (const UrlCase& c : kUrls) {
    SCOPED_TRACE(c.text);
    // A new error for each row, so that a text left by an earlier refusal cannot pass for this
    // row's.
    app::UrlError error;
    const std::optional<app::Url> url = app::parse_url(c.text, error);
    // Guards both branches below: the first dereferences the expected fault, the second the URL.
    ASSERT_EQ(url.has_value(), !c.fault.has_value()) << error.text;
    if (!url) {
      EXPECT_EQ(error.fault, *c.fault);
      EXPECT_EQ(error.text, c.said);
      continue;
    }
    // The host keeps its case (Broker.Site) but loses the brackets of an IPv6 address ([::1] gives
    // ::1).
    EXPECT_EQ(url->host, c.said);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
    EXPECT_EQ(url->query, c.query);
  }
  app::UrlError error;
  // Kept out of the table, which has no columns for the scheme, the fragment or the whole text. A
  // fragment is no refusal: it is reported by a member of its own and left out of the text, and
  // the scheme comes back in lower case in both places.
  const std::optional<app::Url> with_fragment = app::parse_url("HTTP://db/write#top", error);
  ASSERT_TRUE(with_fragment);
  EXPECT_TRUE(with_fragment->fragment);
  EXPECT_EQ(with_fragment->scheme, "http");
  EXPECT_EQ(with_fragment->text, "http://db/write#top");
}

}  // namespace
}  // namespace kv::test
