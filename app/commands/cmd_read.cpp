// kvhost read and kvhost write: coils and holding registers straight on the line, without the
// plug-in.
#include <modbus/modbus.h>

#include <cstdio>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/host/stop_signal.h"
#include "app/line/retried_exchange.h"

namespace kv::app {
namespace {

// kvhost read TABLE ADDR COUNT and kvhost write TABLE ADDR VALUE: straight on the line.
struct RawReadArguments {
  std::string table;
  int address = 0;
  int count = 1;
};

struct RawWriteArguments {
  std::string table;
  int address = 0;
  int value = 0;
};

constexpr int kHighestAddress = 0xFFFF;

// What one table allows in one request.
struct RawTable {
  const char* name;
  ModbusRequestKind read;
  int max_count;
  ModbusRequestKind write;
  int max_value;
  const char* hex_format;
};

// clang-format off
constexpr RawTable kRawTables[] = {
  {"coils",     ModbusRequestKind::read_bits,      MODBUS_MAX_READ_BITS,      ModbusRequestKind::write_bit,      1,      "0x%02X"},
  {"registers", ModbusRequestKind::read_registers, MODBUS_MAX_READ_REGISTERS, ModbusRequestKind::write_register, 0xFFFF, "0x%04X"},
};
// clang-format on

const RawTable& raw_table(const std::string& name) {
  for (const RawTable& table : kRawTables) {
    if (name == table.name || name + "s" == table.name) return table;
  }
  return kRawTables[0];  // the parser admits no other name
}

std::string row(int address, int value, const char* hex_format) {
  char hex[16];
  std::snprintf(hex, sizeof hex, hex_format, value);
  char text[64];
  std::snprintf(text, sizeof text, "%-8d %-6d %s", address, value, hex);
  return text;
}

void add_read_arguments(CLI::App& read, RawReadArguments& a) {
  read.add_option("TABLE", a.table, "coils or registers (holding registers)")
      ->required()
      ->check(CLI::IsMember({"coils", "registers"}));
  read.add_option("ADDR", a.address, "first address, 0 to 65535")
      ->required()
      ->check(CLI::Range(0, kHighestAddress));
  read.add_option("COUNT", a.count, "how many: coils 1 to 2000, registers 1 to 125")
      ->required()
      ->check(CLI::Range(1, MODBUS_MAX_READ_BITS));
}

void add_write_arguments(CLI::App& write, RawWriteArguments& a) {
  write.add_option("TABLE", a.table, "coil or register (holding register)")
      ->required()
      ->check(CLI::IsMember({"coil", "register"}));
  write.add_option("ADDR", a.address, "address, 0 to 65535")
      ->required()
      ->check(CLI::Range(0, kHighestAddress));
  write.add_option("VALUE", a.value, "coil 0 or 1, register 0 to 65535")
      ->required()
      ->check(CLI::Range(0, 0xFFFF));
}

// "holding register 40: no complete answer within 1000 ms, 2 attempts"
std::string failed_text(const PendingRequest& request, const LineError& error, int attempts) {
  return describe(request) + ": " + error.text + ", " + std::to_string(attempts) +
         (attempts == 1 ? " attempt" : " attempts");
}

int run_read(const Settings& settings, const RawReadArguments& a, ProgramOutput& out,
             const Log& log) {
  const RawTable& table = raw_table(a.table);
  if (a.count > table.max_count) {
    throw SetupError("read " + a.table + ": at most " + std::to_string(table.max_count) +
                     " in one request");
  }
  if (a.address + a.count - 1 > kHighestAddress) {
    throw SetupError("read " + a.table + ": the last address would be past 65535");
  }
  ModbusLine line(settings.line());
  line.watch_stop(stop_fd());
  line.log_to(log);
  if (std::optional<LineError> error = line.open()) throw SetupError(error->text);
  const LineReporting reporting(settings, line, log);

  PendingRequest request{table.read, a.address, a.count, 0, {}};
  AnswerData answer;
  int attempts = 0;
  if (std::optional<LineError> error =
          retried_exchange(line, request, answer, settings.retries, attempts)) {
    log.error(failed_text(request, *error, attempts));
    out.line(error->fault == LineFault::exception ? outcome_of(error) : "no answer");
    return failed_exchange_status(*error);
  }
  if (!out.line("address  value  hex")) return 1;
  for (int i = 0; i < a.count; ++i) {
    const auto index = static_cast<std::size_t>(i);
    const int value = table.read == ModbusRequestKind::read_bits ? answer.coils.at(index)
                                                                 : answer.words.at(index);
    if (!out.line(row(a.address + i, value, table.hex_format))) return 1;
  }
  return 0;
}

int run_write(const Settings& settings, const RawWriteArguments& a, ProgramOutput& out,
              const Log& log) {
  const RawTable& table = raw_table(a.table);
  if (a.value > table.max_value) {
    throw SetupError("write " + a.table + ": the value must be 0 to " +
                     std::to_string(table.max_value));
  }
  ModbusLine line(settings.line());
  line.watch_stop(stop_fd());
  line.log_to(log);
  if (std::optional<LineError> error = line.open()) throw SetupError(error->text);
  const LineReporting reporting(settings, line, log);

  PendingRequest request{table.write, a.address, 1, a.value, {}};
  AnswerData answer;
  int attempts = 0;
  if (std::optional<LineError> error =
          retried_exchange(line, request, answer, settings.retries, attempts)) {
    log.error(failed_text(request, *error, attempts));
    out.line(error->fault == LineFault::exception ? outcome_of(error) : "no answer");
    return failed_exchange_status(*error);
  }
  const int echoed = answer.words.empty() ? -1 : answer.words[0];
  if (echoed != a.value) {
    log.error("the unit echoed " + std::to_string(echoed));
    out.line("not confirmed");
    return kNotConfirmedStatus;
  }
  return out.line("confirmed") ? 0 : 1;
}

class ReadCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { options.add_line_settings(); }
  void add_arguments(CLI::App& read) override { add_read_arguments(read, arguments); }
  int run_with(const Invocation& invocation) override {
    return run_read(settings, arguments, invocation.out, invocation.log);
  }

  RawReadArguments arguments;
};

class WriteCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { options.add_line_settings(); }
  void add_arguments(CLI::App& write) override { add_write_arguments(write, arguments); }
  int run_with(const Invocation& invocation) override {
    return run_write(settings, arguments, invocation.out, invocation.log);
  }

  RawWriteArguments arguments;
};

}  // namespace

std::unique_ptr<Subcommand> read_subcommand() {
  return std::make_unique<ReadCommand>();
}

std::unique_ptr<Subcommand> write_subcommand() {
  return std::make_unique<WriteCommand>();
}

}  // namespace kv::app
