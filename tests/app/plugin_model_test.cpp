// kvhost decodes and commands with its own tables, so it refuses, as it loads it, a plug-in
// that serves another record or view: one built with a row of a view table changed, one of
// another model; the plug-in built beside it is taken. Then the check itself, in process, on
// devices that differ from the plug-in's own in one way each.
#include <cstring>
#include <string>
#include <vector>

#include "app/host/plugin_check.h"
#include "device/kv7120pd9hx2.h"
#include "tests/app/app_fixture.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/test_paths.h"

namespace kv::test {
namespace {

std::string site_file(const std::string& plugin) {
  static TemporaryFolder folder;
  return folder.file("site-" + std::to_string(std::hash<std::string>{}(plugin)) + ".json",
                     R"({"plugin": ")" + plugin + R"(", "port": "/dev/ttyUSB0"})");
}

// The changed plug-in's status row reads register 278 in place of 279: the cooling mode shows
// its first text ("无制冷", no cooling) where kvhost's row shows the second ("氟泵制冷",
// cooling by refrigerant pump).
std::string changed_row_line() {
  return std::string("kvhost: plug-in ") + kChangedRowPlugin +
         " does not match this kvhost: its view shows \"制冷模式显示\" as \"无制冷\" where "
         "kvhost's tables show \"氟泵制冷\"; use the plug-in of kvhost's own build";
}

std::string other_model_line() {
  return std::string("kvhost: plug-in ") + kOtherModelPlugin +
         " does not match this kvhost: it refuses kvhost's record of 657 bytes from the cache (a "
         "plug-in of another model or release); use the plug-in of kvhost's own build";
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;  // after "kvhost"
  std::string line;                    // the one line on standard error
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

// Every command that loads the plug-in refuses it, before it opens anything.
// clang-format off
const RefusalCase kRefusals[] = {
  {"poll",        {"poll", "--plugin", kChangedRowPlugin, "--port", "/dev/null"}, changed_row_line()},
  {"watch",       {"watch", "--plugin", kChangedRowPlugin, "--port", "/dev/null"}, changed_row_line()},
  {"command",     {"command", "--plugin", kChangedRowPlugin, "--port", "/dev/null", "on"}, changed_row_line()},
  {"probe",       {"probe", "--plugin", kChangedRowPlugin, "--port", "/dev/null"}, changed_row_line()},
  {"scan",        {"scan", "--plugin", kChangedRowPlugin, "--port", "/dev/null"}, changed_row_line()},
  {"demo",        {"demo", "--plugin", kChangedRowPlugin}, changed_row_line()},
  {"check",       {"check", site_file(kChangedRowPlugin)}, changed_row_line()},
  {"other_model", {"poll", "--plugin", kOtherModelPlugin, "--port", "/dev/null"}, other_model_line()},
};
// clang-format on

class PluginRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PluginRefused, WithOneLineAndExitStatus2) {
  const ProcessResult result = run(kvhost(GetParam().arguments));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(lines_of(result.err), std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(Kvhost, PluginRefused, ::testing::ValuesIn(kRefusals), CaseName());

TEST(PluginTaken, WhenBuiltBesideKvhost) {
  const ProcessResult result = run(kvhost({"check", site_file(kPluginPath)}));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out.rfind(std::string("plug-in: ") + kPluginPath + " (soname kv7120pd9hx2.so", 0), 0u)
      << result.out;
}

// The check in process: the plug-in's own device, and devices that differ from it in one way.

TEST(ModelCheck, TakesThePlugInsOwnDevice) {
  KV7120PD9HX2 device;
  EXPECT_EQ(app::model_difference(device), std::nullopt);
}

// Step 23 reads holding registers 701..708 instead of 700..707: the view, which the cache
// fills, cannot show it, the polling cycle does.
class ShiftedRead : public KV7120PD9HX2 {
 public:
  int process_payload(tab_type table, unsigned int length) override {
    if (step != 22) return KV7120PD9HX2::process_payload(table, length);
    std::memcpy(record.bytes + 231, register_buffer, 6);
    step = 23;
    modbus_read_registers(701, 8);
    return 1;
  }
};

TEST(ModelCheck, NamesAReadOfThePollingCycleThatIsNotKvhosts) {
  ShiftedRead device;
  EXPECT_EQ(app::model_difference(device),
            "read 13 of its polling cycle asks for holding registers 701..708 where kvhost's "
            "tables have holding registers 700..707");
}

// A record from the cache is kept with byte 100 (alarm coil 44) otherwise.
class ChangedByte : public KV7120PD9HX2 {
 public:
  int LoadFromCache(const unsigned char* data, int length) override {
    std::vector<unsigned char> kept(data, data + length);
    if (kept.size() > 100) kept[100] ^= 0xFF;
    return KV7120PD9HX2::LoadFromCache(kept.data(), length);
  }
};

TEST(ModelCheck, NamesAByteOfTheRecordKeptOtherwise) {
  ChangedByte device;
  const std::optional<std::string> difference = app::model_difference(device);
  ASSERT_TRUE(difference);
  EXPECT_EQ(difference->rfind("byte 100 of the record it publishes is ", 0), 0u) << *difference;
}

// The view text has one member more than kvhost's tables.
class ExtraMember : public KV7120PD9HX2 {
 public:
  int DeviceIoControl(int code, const void* in, int in_len, void* out, int out_cap,
                      int& out_len) override {
    const int result = KV7120PD9HX2::DeviceIoControl(code, in, in_len, out, out_cap, out_len);
    if (code != 801 || result != 0) return result;
    const std::string text = std::string("{\"备用(99)\":1,") +
                             std::string(static_cast<const char*>(out) + 1, out_len - 1);
    if (text.size() > static_cast<unsigned>(out_cap)) return -1;
    std::memcpy(out, text.data(), text.size());
    out_len = static_cast<int>(text.size());
    return 0;
  }
};

TEST(ModelCheck, NamesAMemberOfTheViewThatKvhostDoesNotKnow) {
  ExtraMember device;
  EXPECT_EQ(app::model_difference(device),
            "its view shows \"备用(99)\", which kvhost's tables do not");
}

}  // namespace
}  // namespace kv::test
