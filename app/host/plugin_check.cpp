#include "app/host/plugin_check.h"

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "app/host/plugin_output.h"
#include "app/host/view_fetch.h"
#include "smd/bus.h"
#include "smd/services.h"
#include "smd/sp_modbus.h"
#include "view/device_model.h"
#include "view/legacy_json.h"
#include "view/render.h"
#include "view/sections.h"
#include "view/view_text.h"

namespace kv::app {
namespace {

using Record = DeviceModel::Record;
using Bytes = std::vector<unsigned char>;

// What the device publishes while it is checked.
class ProbeServices : public HostServices {
 public:
  void send_sp(SMDVDevice&, int data_type, const unsigned char* data, unsigned int length,
               bool) override {
    type = data_type;
    record.assign(data, data + length);
    ++publications;
  }

  int type = 0;
  Bytes record;
  unsigned publications = 0;
};

// What the device asks for while it is checked.
class ProbeBus : public ModbusBus {
 public:
  void submit(SPModbus&, const ModbusRequest& request) override {
    last = request;
    last.values = nullptr;
    ++requests;
  }

  ModbusRequest last;
  unsigned requests = 0;
};

// The coils and registers of kvhost's chain in record order: field `index` at `offset`.
template <class Visit>
void each_field(Visit visit) {
  std::size_t index = 0;
  for (const PollBlock& block : DeviceModel::poll_chain) {
    const bool is_register = block.source == Source::registers;
    for (std::size_t i = 0; i < block.count; ++i) {
      visit(index++, block.offset + (is_register ? 2 * i : i), is_register);
    }
  }
}

void put(Record& record, std::size_t offset, bool is_register, unsigned value) {
  record.bytes[offset] = static_cast<unsigned char>(value & 0xFF);
  if (is_register) record.bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

// The longest list of texts a row of kvhost's view shows.
std::size_t longest_texts() {
  std::size_t longest = 2;
  for (const view::Section* section : view::kSectionsInWriteOrder) {
    for (const view::Row& row : *section) longest = std::max(longest, row.texts.count);
  }
  return longest;
}

std::vector<Record> probe_records() {
  std::size_t fields = 0;
  each_field([&](std::size_t, std::size_t, bool) { ++fields; });
  std::vector<Record> records;
  // A value of its own for every field: a coil byte from 2 up, a register from 0x1000 up, so
  // that a number read from another field, or as a coil, is another number.
  Record own{};
  std::size_t coils = 0;
  std::size_t registers = 0;
  each_field([&](std::size_t, std::size_t offset, bool is_register) {
    put(own, offset, is_register, is_register ? 0x1000u + registers++ : 2u + coils++ % 250u);
  });
  records.push_back(own);
  // The bits of each field's place plus one, a record a bit: two fields differ in one of them
  // at least, and every field shows both 0 and 1 (the places plus one run from 1 to fewer than
  // those bits all set).
  for (std::size_t bit = 0; (std::size_t{1} << bit) <= fields; ++bit) {
    Record bits{};
    each_field([&](std::size_t index, std::size_t offset, bool is_register) {
      put(bits, offset, is_register, ((index + 1) >> bit) & 1u);
    });
    records.push_back(bits);
  }
  // Every field at 2, 3, ...: the further texts of the lists, and the value past the longest.
  const std::size_t longest = longest_texts();
  for (unsigned value = 2; value <= longest; ++value) {
    Record same{};
    each_field([&](std::size_t, std::size_t offset, bool is_register) {
      put(same, offset, is_register, value);
    });
    records.push_back(same);
  }
  return records;
}

// A value or a name of the plug-in's view on one line: UTF-8 as it is, control characters
// escaped.
std::string json_text(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

std::string quoted(const std::string& name) {
  return json_text(Json::Value(name));
}

// The first member in which two views differ, their names as they are written.
std::string member_difference(const Json::Value& theirs, const Json::Value& ours,
                              const std::string& within) {
  for (const std::string& name : ours.getMemberNames()) {
    const std::string where = within + quoted(name);
    const Json::Value* their = theirs.find(name.data(), name.data() + name.size());
    const Json::Value& our = ours[name];
    if (their == nullptr) return "its view has no " + where;
    if (our.isObject() && their->isObject()) {
      const std::string inner = member_difference(*their, our, where + " ");
      if (!inner.empty()) return inner;
    } else if (!(*their == our)) {
      return "its view shows " + where + " as " + json_text(*their) +
             " where kvhost's tables show " + json_text(our);
    }
  }
  for (const std::string& name : theirs.getMemberNames()) {
    if (!ours.isMember(name)) {
      return "its view shows " + within + quoted(name) + ", which kvhost's tables do not";
    }
  }
  return "";
}

// Why the device's view text is not kvhost's; called only when the two differ.
std::string view_difference(const std::string& theirs, const Json::Value& ours) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 8;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value their_view;
  if (!reader->parse(theirs.data(), theirs.data() + theirs.size(), &their_view, nullptr) ||
      !their_view.isObject()) {
    return "its view text is no JSON object";
  }
  const std::string difference = member_difference(their_view, ours, "");
  return !difference.empty() ? difference : "its view text is not written as kvhost writes it";
}

std::string request_text(ModbusRequestKind kind, int address, int count) {
  const std::string range =
      count == 1 ? std::to_string(address)
                 : std::to_string(address) + ".." + std::to_string(address + count - 1);
  switch (kind) {
    case ModbusRequestKind::read_bits:
      return (count == 1 ? "coil " : "coils ") + range;
    case ModbusRequestKind::read_registers:
      return (count == 1 ? "holding register " : "holding registers ") + range;
    case ModbusRequestKind::write_bit:
    case ModbusRequestKind::write_register:
    case ModbusRequestKind::write_registers:
    case ModbusRequestKind::read_input_bits:
    case ModbusRequestKind::read_input_registers:
    case ModbusRequestKind::write_bits:
      break;
  }
  return "another request";
}

std::string request_text(const PollBlock& block) {
  return request_text(block.source == Source::coils ? ModbusRequestKind::read_bits
                                                    : ModbusRequestKind::read_registers,
                      block.first, block.count);
}

bool asks_for(const ModbusRequest& request, const PollBlock& block) {
  const ModbusRequestKind kind = block.source == Source::coils ? ModbusRequestKind::read_bits
                                                               : ModbusRequestKind::read_registers;
  return request.kind == kind && request.address == block.first && request.count == block.count;
}

// Hands the device the answer to `block`, taken from `record` where kvhost's chain puts it.
int answer(SPModbus& device, const PollBlock& block, const Record& record) {
  const unsigned char* bytes = record.bytes + block.offset;
  if (block.source == Source::coils) {
    std::memcpy(device.coil_buffer, bytes, block.count);
    return device.process_payload(SPModbus::TAB_BITS, block.count);
  }
  auto* words = reinterpret_cast<unsigned char*>(device.register_buffer);
  std::memcpy(words, bytes, 2u * block.count);
  return device.process_payload(SPModbus::TAB_REGISTERS, block.count);
}

class Check {
 public:
  explicit Check(SPModbus& checked) : device(checked) {
    device.attach_services(&services);
    device.attach_bus(&bus);
  }
  ~Check() {
    device.attach_bus(nullptr);
    device.attach_services(nullptr);
  }
  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  std::string difference() {
    const std::vector<Record> records = probe_records();
    for (const Record& record : records) {
      const std::string loaded = load(record);
      if (!loaded.empty()) return loaded;
    }
    return cycle(records.front());
  }

 private:
  std::string load(const Record& record) {
    const unsigned before = services.publications;
    int taken = 0;
    {
      const PluginCall call(&dropped);
      taken = device.LoadFromCache(record.bytes, static_cast<int>(DeviceModel::record_size));
    }
    if (taken != 1) {
      return "it refuses kvhost's record of " + std::to_string(DeviceModel::record_size) +
             " bytes from the cache (a plug-in of another model or release)";
    }
    const std::string published = publication(before, record);
    if (!published.empty()) return published;

    const std::optional<std::string> text = fetch_view_text(device, &dropped);
    if (!text) return "it gives no view text (code " + std::to_string(kViewText) + ")";
    Record shown{};
    std::memcpy(shown.bytes, services.record.data(), DeviceModel::record_size);
    // The text kvhost's tables give, written as the device writes it: straight from the record,
    // or, where the process's jsoncpp would write it otherwise, by the writer from the view.
    view::write_view_text(shown, own_text);
    if (*text == own_text) return "";
    view::render(shown, view);
    if (*text == legacy_json::fast_write(view)) return "";
    return view_difference(*text, view);
  }

  // The device published once, since `before`, under kvhost's data type, a record of kvhost's
  // size holding `record`'s bytes up to the stamp.
  std::string publication(unsigned before, const Record& record) {
    if (services.publications != before + 1) {
      return "it published " + std::to_string(services.publications - before) +
             " records for one, not 1";
    }
    if (services.type != DeviceModel::data_type ||
        services.record.size() != DeviceModel::record_size) {
      return "it publishes its record as data type " + std::to_string(services.type) + " of " +
             std::to_string(services.record.size()) + " bytes, kvhost's tables as data type " +
             std::to_string(DeviceModel::data_type) + " of " +
             std::to_string(DeviceModel::record_size);
    }
    for (std::size_t at = 0; at < DeviceModel::stamp_offset; ++at) {
      if (services.record[at] != record.bytes[at]) {
        return "byte " + std::to_string(at) + " of the record it publishes is " +
               std::to_string(services.record[at]) + " where kvhost's tables put " +
               std::to_string(record.bytes[at]);
      }
    }
    return "";
  }

  std::string cycle(const Record& record) {
    const unsigned before = services.publications;
    {
      const PluginCall call(&dropped);
      device.RefreshStatus();
    }
    const std::size_t reads = std::size(DeviceModel::poll_chain);
    for (std::size_t i = 0; i < reads; ++i) {
      const PollBlock& block = DeviceModel::poll_chain[i];
      if (bus.requests != i + 1) {
        return "its polling cycle asks for " + std::to_string(bus.requests) +
               " reads where kvhost's tables have " + std::to_string(reads);
      }
      if (!asks_for(bus.last, block)) {
        return "read " + std::to_string(i + 1) + " of its polling cycle asks for " +
               request_text(bus.last.kind, bus.last.address, bus.last.count) +
               " where kvhost's tables have " + request_text(block);
      }
      const PluginCall call(&dropped);
      answer(device, block, record);
    }
    if (bus.requests != reads) {
      return "its polling cycle asks for more than the " + std::to_string(reads) +
             " reads of kvhost's tables";
    }
    // Every probe record's header is zero: the cycle keeps the last one's, as the first's.
    return publication(before, record);
  }

  SPModbus& device;
  ProbeServices services;
  ProbeBus bus;
  PluginLines dropped;
  std::string own_text;
  Json::Value view;
};

}  // namespace

std::optional<std::string> model_difference(SPModbus& device) {
  std::string difference;
  try {
    Check check(device);
    difference = check.difference();
  } catch (const std::exception& error) {
    difference = std::string("it failed the check: ") + error.what();
  } catch (...) {
    difference = "it failed the check";
  }
  if (difference.empty()) return std::nullopt;
  return difference;
}

}  // namespace kv::app
