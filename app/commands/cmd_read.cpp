// kvhost read and kvhost write: the unit's four tables straight on the line, without the
// plug-in, registers as 16- or 32-bit numbers.
#include <modbus/modbus.h>

#include <cstdio>
#include <cstring>

#include "app/base/exit_status.h"
#include "app/base/setup_error.h"
#include "app/commands/line_command.h"
#include "app/commands/line_commands.h"
#include "app/commands/line_reporting.h"
#include "app/commands/register_values.h"
#include "app/host/stop_signal.h"
#include "app/line/modbus_pdu.h"
#include "app/line/retried_exchange.h"

namespace kv::app {
namespace {

// Bounds the ADDR argument in the parser and, in checked_span, the last address that a request
// reaches.
constexpr int kHighestAddress = 0xFFFF;

// A table as read and write name it, and the request that reads or writes it.
struct RawTable {
  // A name may stand in the table twice, once for reading and once for writing ("coils",
  // "registers"), so a lookup needs the direction as well.
  const char* name;
  ModbusRequestKind kind;
  // A limit of 1 also marks the single writes: write_request and run_write test for it to choose
  // between sending one value and sending a list.
  int max_count;  // bits or registers in one request
};

// clang-format off
constexpr RawTable kRawTables[] = {
  // kvhost read TABLE ADDR COUNT
  {"coils",           ModbusRequestKind::read_bits,            MODBUS_MAX_READ_BITS},
  {"discrete-inputs", ModbusRequestKind::read_input_bits,      MODBUS_MAX_READ_BITS},
  {"input-registers", ModbusRequestKind::read_input_registers, MODBUS_MAX_READ_REGISTERS},
  {"registers",       ModbusRequestKind::read_registers,       MODBUS_MAX_READ_REGISTERS},
  // kvhost write TABLE ADDR VALUE...
  {"coil",            ModbusRequestKind::write_bit,            1},
  {"coils",           ModbusRequestKind::write_bits,           MODBUS_MAX_WRITE_BITS},
  {"register",        ModbusRequestKind::write_register,       1},
  {"registers",       ModbusRequestKind::write_registers,      MODBUS_MAX_WRITE_REGISTERS},
};
// clang-format on

constexpr bool same_name(const char* a, const char* b) {
  // Stops at the first difference or at the end of a; a shorter b ends it too, because its
  // terminator differs. "coil" against "coils" stops at '\0' and 's' and is unequal. It is
  // constexpr so that the static_assert below can use it.
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

constexpr bool writes_bits(ModbusRequestKind kind) {
  return kind == ModbusRequestKind::write_bit || kind == ModbusRequestKind::write_bits;
}

// A kind that is not listed here counts as a write. A new read kind has to be added, or raw_table
// and table_names would offer it under kvhost write.
constexpr bool reads(ModbusRequestKind kind) {
  return kind == ModbusRequestKind::read_bits || kind == ModbusRequestKind::read_input_bits ||
         kind == ModbusRequestKind::read_registers ||
         kind == ModbusRequestKind::read_input_registers;
}

// Each name once among the reads and once among the writes; counts within the protocol.
constexpr bool tables_are_sound() {
  for (const RawTable& table : kRawTables) {
    if (table.max_count < 1 || table.max_count > MODBUS_MAX_READ_BITS) return false;
    int rows = 0;
    for (const RawTable& other : kRawTables) {
      // The row meets itself in the inner loop, so a unique row counts 1, not 0. "registers"
      // stands twice in the table but once in each direction, which still gives 1.
      rows += same_name(table.name, other.name) && reads(table.kind) == reads(other.kind);
    }
    if (rows != 1) return false;
  }
  return true;
}
static_assert(tables_are_sound(), "one row per table and direction, within the protocol's limits");

// The pointer leads into the constant table, so it stays valid for the whole run and RawChoice can
// keep a reference to it. It is null when the name has no row in this direction.
const RawTable* raw_table(const std::string& name, bool reading) {
  for (const RawTable& table : kRawTables) {
    if (name == table.name && reads(table.kind) == reading) return &table;
  }
  return nullptr;
}

// The parser's list of permitted names comes from the same rows that raw_table searches, so a new
// row is accepted on the command line without further change.
std::vector<std::string> table_names(bool reading) {
  std::vector<std::string> names;
  for (const RawTable& table : kRawTables) {
    if (reads(table.kind) == reading) names.emplace_back(table.name);
  }
  return names;
}

bool holds_bits(const RawTable& table) {
  return reads_bits(table.kind) || writes_bits(table.kind);
}

// What read and write share: the table, the first address, the type and order of registers.
struct RawArguments {
  // The parser writes straight into these fields through references, so the struct has to stay
  // where it is from the adding of the options until the command has run.
  std::string table;
  int address = 0;
  std::string type = kValueTypes[0].name;
  std::string order = kWordOrders[0].name;
  int count = 1;                    // read: values
  std::vector<std::string> values;  // write
};

// The request's table, type and order, each checked against the others.
struct RawChoice {
  // References leave no room for a missing part: a RawChoice can be built only once all three
  // lookups have succeeded.
  const RawTable& table;
  const ValueType& type;
  const WordOrder& order;
};

// Turns the names into table rows and refuses combinations that the parser, which checks each
// option by itself, lets through. Both commands call it first, so a refusal comes before the line
// is opened.
RawChoice raw_choice(const CLI::App& command, const RawArguments& a, bool reading) {
  const std::string what = (reading ? "read " : "write ") + a.table;
  const RawTable* table = raw_table(a.table, reading);
  const ValueType* type = value_type_named(a.type);
  const WordOrder* order = word_order_named(a.order);
  // Has to stand before the checks below, which dereference all three pointers.
  if (table == nullptr || type == nullptr || order == nullptr) {
    throw SetupError(what + ": unknown table, type or order");  // the parser admits none
  }
  // The option's count tells a --type that was typed from the default; the text in a.type cannot,
  // since both may read the same. get_option throws for an unknown name, so add_common_options
  // must have run on this command.
  const bool type_given = command.get_option("--type")->count() > 0;
  const bool order_given = command.get_option("--order")->count() > 0;
  if (holds_bits(*table) && (type_given || order_given)) {
    throw SetupError(what +
                     ": --type and --order are for registers; coils and discrete inputs "
                     "are 0 or 1");
  }
  if (order_given && type->registers == 1) {
    throw SetupError(what + ": --order is for 32-bit types (int32, uint32, float32), not " +
                     type->name);
  }
  // This meets a two-register type on the single "register" row: 2 > 1. On "registers" the limit
  // is far above 2, and checked_span does the counting there.
  if (type->registers > table->max_count) {
    throw SetupError(what + ": a " + type->name +
                     " takes two registers; write registers ADDR VALUE... writes them");
  }
  return {*table, *type, *order};
}

// The bits or registers of `count` values from `address` on, checked before anything is sent.
int checked_span(const std::string& what, const RawChoice& choice, int address, int count) {
  // The parser caps the number of values at the protocol's limits for bits, so the product stays
  // small and cannot overflow an int.
  const int span = count * choice.type.registers;
  if (span > choice.table.max_count) {
    // Rounds down, since half a value cannot be sent. Reading 63 float32 values needs 126
    // registers, more than 125, and the message then names 125 / 2 = 62 as the most.
    const int most = choice.table.max_count / choice.type.registers;
    throw SetupError(what + ": at most " + std::to_string(most) +
                     (holds_bits(choice.table) ? "" : std::string(" ") + choice.type.name) +
                     (most == 1 ? " value" : " values") + " in one request");
  }
  // The sum is an int, so it passes 65535 instead of wrapping to 0. Address 65534 with two
  // registers ends at 65535 and is accepted; with three it ends at 65536 and is refused.
  if (address + span - 1 > kHighestAddress) {
    throw SetupError(what + ": the last address would be past 65535");
  }
  return span;
}

// The column widths, 8 and then `width`, have to match those in heading, or the values no longer
// stand under their titles. snprintf cuts an overlong text off instead of writing past the buffer.
std::string row(int address, const std::string& value, const std::string& hex, int width) {
  char text[96];
  std::snprintf(text, sizeof text, "%-8d %-*s %s", address, width, value.c_str(), hex.c_str());
  return text;
}

std::string heading(int width) {
  char text[64];
  std::snprintf(text, sizeof text, "%-8s %-*s %s", "address", width, "value", "hex");
  return text;
}

// Shows the registers in the order they have on the line, whatever --order says; that option
// changes the value column alone. The words 0x0001 and 0x86A0 give "0x000186A0", each padded to
// four digits.
std::string hex_of(const std::uint16_t* words, int count) {
  std::string text = "0x";
  char digits[8];
  for (int i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%04X", words[i]);
    text += digits;
  }
  return text;
}

// The names offered and checked come from kValueTypes and kWordOrders. capture_default_str reads
// the fields as they are now, so the defaults have to be in place before this call.
void add_common_options(CLI::App& command, RawArguments& a) {
  std::vector<std::string> types;
  for (const ValueType& type : kValueTypes) types.emplace_back(type.name);
  std::vector<std::string> orders;
  for (const WordOrder& order : kWordOrders) orders.emplace_back(order.name);
  command
      .add_option(
          "--type", a.type,
          "how registers are taken: " + value_type_names() + " (32-bit types take two registers)")
      ->capture_default_str()
      ->check(CLI::IsMember(types));
  command
      .add_option("--order", a.order,
                  "the byte order of a 32-bit value in its two registers, A most significant: " +
                      word_order_names())
      ->capture_default_str()
      ->check(CLI::IsMember(orders));
}

void add_read_arguments(CLI::App& read, RawArguments& a) {
  // The parser fills positional arguments in the order they are added, so TABLE, ADDR and COUNT
  // must keep this order.
  read.add_option("TABLE", a.table,
                  "coils, discrete-inputs, input-registers or registers (holding registers)")
      ->required()
      ->check(CLI::IsMember(table_names(true)));
  read.add_option("ADDR", a.address,
                  "first address, 0 to 65535, counted from 0 as on the wire: kvhost read "
                  "registers 700 4 is mbpoll -0 -r 700 -c 4 (mbpoll counts from 1 without -0)")
      ->required()
      ->check(CLI::Range(0, kHighestAddress));
  // The range is the widest that a table permits, that of the bits. The narrower limit for
  // registers and 32-bit types depends on the other arguments and is left to checked_span.
  read.add_option("COUNT", a.count,
                  "how many values: bits 1 to 2000, registers 1 to 125 (32-bit values 1 to 62)")
      ->required()
      ->check(CLI::Range(1, MODBUS_MAX_READ_BITS));
  add_common_options(read, a);
}

void add_write_arguments(CLI::App& write, RawArguments& a) {
  write
      .add_option("TABLE", a.table,
                  "coil or register (one, functions 5 and 6), coils or registers (several from "
                  "ADDR on, functions 15 and 16); registers are holding registers")
      ->required()
      ->check(CLI::IsMember(table_names(false)));
  write
      .add_option("ADDR", a.address,
                  "(first) address, 0 to 65535, counted from 0 as on the wire (mbpoll -0 -r ADDR)")
      ->required()
      ->check(CLI::Range(0, kHighestAddress));
  // Kept as text because the meaning of a value depends on TABLE and --type, and --type may come
  // later on the command line. write_request converts the values once everything is known.
  write
      .add_option("VALUE", a.values,
                  "coils 0 or 1; registers as --type takes them (uint16 0 to 65535, int16 -32768 "
                  "to 32767, hex 0x0000 to 0xFFFF, ...)")
      ->required()
      ->expected(1, MODBUS_MAX_WRITE_BITS);
  add_common_options(write, a);
}

// "holding register 40: no complete answer within 1000 ms, 2 attempts"
std::string failed_text(const PendingRequest& request, const LineError& error, int attempts) {
  return describe(request) + ": " + error.text + ", " + std::to_string(attempts) +
         (attempts == 1 ? " attempt" : " attempts");
}

// The request performed on a line the settings describe; nothing when it was answered, else
// the exit status, said on standard output and the log.
std::optional<int> perform(const Settings& settings, const PendingRequest& request,
                           AnswerData& answer, ProgramOutput& out, const Log& log) {
  // The stop descriptor and the log are handed over before open(), so both are in place for all
  // that the line does from then on.
  ModbusLine line(settings.line());
  line.watch_stop(stop_fd());
  line.log_to(log);
  // A line that cannot be opened is thrown as a setup error, while an exchange that fails on an
  // open line comes back as an exit status.
  if (std::optional<LineError> error = line.open()) throw SetupError(error->text);
  // Needs a name although nothing calls it: an unnamed object would be gone before the exchange
  // starts. Declared after `line`, it is also destroyed before it.
  const LineReporting reporting(settings, line, log);
  int attempts = 0;
  std::optional<LineError> error =
      retried_exchange(line, request, answer, settings.retries, attempts);
  if (!error) return std::nullopt;
  log.error(failed_text(request, *error, attempts));
  // An exception is an answer from the unit and is named as such; the other faults print "no
  // answer". A failed output changes nothing here, as the status returned already tells of a
  // failure.
  out.line(error->fault == LineFault::exception ? outcome_of(error) : "no answer");
  return failed_exchange_status(*error);
}

int run_read(const Settings& settings, const CLI::App& command, const RawArguments& a,
             ProgramOutput& out, const Log& log) {
  const RawChoice choice = raw_choice(command, a, true);
  const int span = checked_span("read " + a.table, choice, a.address, a.count);
  // A read carries a span of addresses but no data, so the value and the word list stay 0 and
  // empty.
  const PendingRequest request{choice.table.kind, a.address, span, 0, {}};
  AnswerData answer;
  if (std::optional<int> failed = perform(settings, request, answer, out, log)) return *failed;

  const bool bits = holds_bits(choice.table);
  // Six characters hold the longest 16-bit value, "-32768", and eleven the longest 32-bit integer,
  // "-2147483648".
  const int width = bits || choice.type.registers == 1 ? 6 : 11;
  if (!out.line(heading(width))) return 1;
  for (int i = 0; i < a.count; ++i) {
    // Index and address advance by whole values, not by registers. Of float32 values read from
    // address 700, the third (i = 2) starts at word 4 and is shown as address 704.
    const auto at = static_cast<std::size_t>(i * choice.type.registers);
    const int address = a.address + i * choice.type.registers;
    std::string text;
    if (bits) {
      const int bit = answer.coils.at(at);
      text = row(address, std::to_string(bit), bit != 0 ? "0x01" : "0x00", width);
    } else {
      const auto registers = static_cast<std::size_t>(choice.type.registers);
      // Keeps the pointer below within the answer: the third float32 value needs 4 + 2 = 6 words.
      // Rows already printed stay printed when this ends the command.
      if (answer.words.size() < at + registers) return kNoAnswerStatus;  // the line checked it
      const std::uint16_t* words = answer.words.data() + at;
      text = row(address, value_text(choice.type, choice.order, words),
                 hex_of(words, choice.type.registers), width);
    }
    if (!out.line(text)) return 1;
  }
  return kSuccess;
}

// The request that writes the values, every value checked against its type before.
PendingRequest write_request(const RawChoice& choice, const RawArguments& a) {
  const std::string what = "write " + a.table;
  const bool single = choice.table.max_count == 1;
  // The hint adds an "s" to the table's name, which works because "coil" and "register" both have
  // a plural row for several values.
  if (single && a.values.size() != 1) {
    throw SetupError(what + ": one value; write " + a.table + "s ADDR VALUE... writes several");
  }
  std::vector<std::uint16_t> words;
  for (const std::string& text : a.values) {
    if (holds_bits(choice.table)) {
      // The text has to match exactly, so "01" or "true" is refused. Each accepted bit takes one
      // word of its own in the list.
      if (text != "0" && text != "1") throw SetupError(what + ": " + text + ": must be 0 or 1");
      words.push_back(text == "1" ? 1 : 0);
      continue;
    }
    // An empty word list is the sign of a refused text, and value.error then holds the reason for
    // the message.
    const EncodedValue value = encode_value(choice.type, choice.order, text);
    if (value.words.empty()) {
      throw SetupError(what + ": " + text + ": a " + choice.type.name + " " + value.error);
    }
    words.insert(words.end(), value.words.begin(), value.words.end());
  }
  const int values = static_cast<int>(a.values.size());
  const int span = checked_span(what, choice, a.address, values);
  // words[0] exists: exactly one value was given and it produced at least one word. raw_choice has
  // refused two-register types for this table, so no second word is lost.
  if (single) return {choice.table.kind, a.address, 1, words[0], {}};
  return {choice.table.kind, a.address, span, 0, std::move(words)};
}

int run_write(const Settings& settings, const CLI::App& command, const RawArguments& a,
              ProgramOutput& out, const Log& log) {
  const RawChoice choice = raw_choice(command, a, false);
  const PendingRequest request = write_request(choice, a);
  AnswerData answer;
  if (std::optional<int> failed = perform(settings, request, answer, out, log)) return *failed;

  // A single write echoes its value, a multiple write its quantity.
  const bool single = choice.table.max_count == 1;
  // A multiple write is compared by registers, not by values typed: three float32 values are
  // expected back as the quantity 6.
  const int expected = single ? request.value : request.count;
  const std::size_t echo_at = single ? 0 : 1;
  // -1 stands for an answer too short to hold the echo. It can match neither a 16-bit value nor a
  // quantity, which is at least 1, so the test below fails as it should.
  const int echoed = answer.words.size() > echo_at ? answer.words[echo_at] : -1;
  if (echoed != expected) {
    log.error(std::string("the unit echoed ") + (single ? "" : "the quantity ") +
              std::to_string(echoed) + " instead of " + std::to_string(expected));
    out.line("not confirmed");
    return kNotConfirmedStatus;
  }
  // Status 1 here means that the output failed; the unit has confirmed the write by then.
  return out.line("confirmed") ? kSuccess : 1;
}

// The command's pieces meet here: add_arguments binds the options to `arguments` and keeps the
// parser's command, and run_with later passes both to run_read. It relies on add_arguments having
// run, since `app` is null until then.
class ReadCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { options.add_line_settings(); }
  void add_arguments(CLI::App& read) override {
    app = &read;
    add_read_arguments(read, arguments);
  }
  int run_with(const Invocation& invocation) override {
    require_one_unit("read");
    return run_read(settings, *app, arguments, invocation.out, invocation.log);
  }

  RawArguments arguments;
  // Not owned. raw_choice asks it which options were typed, so it has to outlive run_with.
  const CLI::App* app = nullptr;
};

// Built like ReadCommand, with the write arguments and run_write in their place; a change to how
// one keeps `app` or `arguments` most likely belongs in both.
class WriteCommand : public LineCommand {
  void add_settings(SettingOptions& options) override { options.add_line_settings(); }
  void add_arguments(CLI::App& write) override {
    app = &write;
    add_write_arguments(write, arguments);
  }
  int run_with(const Invocation& invocation) override {
    require_one_unit("write");
    return run_write(settings, *app, arguments, invocation.out, invocation.log);
  }

  RawArguments arguments;
  const CLI::App* app = nullptr;
};

}  // namespace

// The classes are local to this source file, so these two functions are the way for the rest of
// the program to create them.
std::unique_ptr<Subcommand> read_subcommand() {
  return std::make_unique<ReadCommand>();
}

std::unique_ptr<Subcommand> write_subcommand() {
  return std::make_unique<WriteCommand>();
}

}  // namespace kv::app
