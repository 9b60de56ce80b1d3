#include "app/host/control_protocol.h"

#include <memory>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

#include "app/host/unit_commands.h"

namespace kv::app {
namespace {

constexpr int kMaxRegisterValue = 0xFFFF;
constexpr Json::ArrayIndex kMaxWriteRegisters = 123;

std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

std::optional<Json::Value> parsed_object(const std::string& line) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 16;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  if (!reader->parse(line.data(), line.data() + line.size(), &value, nullptr)) return std::nullopt;
  if (!value.isObject()) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_word(const Json::Value& value) {
  return value.isInt() && value.asInt() >= 0 && value.asInt() <= kMaxRegisterValue;
}

// The members each action takes beside "slave" or "unit" and "action".
std::vector<const char*> members_of(UnitAction action) {
  switch (action) {
    case UnitAction::on:
    case UnitAction::off:
      return {};
    case UnitAction::temperature:
    case UnitAction::humidity:
      return {"tenths"};
    case UnitAction::write_register:
      return {"address", "value"};
    case UnitAction::write_registers:
      return {"address", "values"};
    case UnitAction::signal_switch:
      return {"id"};
    case UnitAction::signal_value:
      return {"id", "value"};
  }
  return {};
}

// The command of a request of the raw form: {"code": N, "input": "HEX"}.
std::optional<UnitCommand> raw_command(const Json::Value& request, std::string& error) {
  const Json::Value& code = request["code"];
  const Json::Value& input = request["input"];
  if (!code.isInt() || !(input.isNull() || input.isString())) {
    error = "not a request: \"code\" must be an integer, \"input\" a text";
    return std::nullopt;
  }
  DeviceCall call{code.asInt(), {}};
  const std::string hex = input.isString() ? input.asString() : std::string();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = i + 1 < hex.size() ? hex_digit(hex[i + 1]) : -1;
    if (high < 0 || low < 0) {
      error = "not a request: \"input\" must be pairs of hexadecimal digits";
      return std::nullopt;
    }
    call.input.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  std::optional<UnitCommand> command = command_of_call(call, error);
  if (!command) error = "not a request: " + error;
  return command;
}

std::optional<UnitCommand> named_command(const Json::Value& request, std::string& error) {
  const Json::Value& word = request["action"];
  std::optional<UnitAction> action = word.isString() ? action_named(word.asString()) : std::nullopt;
  if (!action) {
    error = "not a request: \"action\" must be an action of kvhost command";
    return std::nullopt;
  }
  if (*action == UnitAction::signal_switch && request.isMember("value")) {
    action = UnitAction::signal_value;
  }
  const std::vector<const char*> members = members_of(*action);
  for (const std::string& name : request.getMemberNames()) {
    bool known = name == "slave" || name == "unit" || name == "action";
    for (const char* member : members) known = known || name == member;
    if (!known) {
      error =
          "not a request: \"" + std::string(action_name(*action)) + "\" takes no \"" + name + "\"";
      return std::nullopt;
    }
  }
  for (const char* member : members) {
    if (!request.isMember(member)) {
      error =
          "not a request: \"" + std::string(action_name(*action)) + "\" needs \"" + member + "\"";
      return std::nullopt;
    }
  }
  UnitCommand command;
  command.action = *action;
  const auto wrong = [&](const char* what) {
    error = std::string("not a request: ") + what;
    return std::nullopt;
  };
  switch (*action) {
    case UnitAction::on:
    case UnitAction::off:
      break;
    case UnitAction::temperature:
    case UnitAction::humidity:
      if (!request["tenths"].isInt()) return wrong("\"tenths\" must be an integer");
      command.tenths = request["tenths"].asInt();
      break;
    case UnitAction::write_register:
      if (!is_word(request["address"]) || !is_word(request["value"])) {
        return wrong("\"address\" and \"value\" must be 0 to 65535");
      }
      command.address = request["address"].asInt();
      command.values = {request["value"].asInt()};
      break;
    case UnitAction::write_registers: {
      const Json::Value& values = request["values"];
      if (!is_word(request["address"]) || !values.isArray() || values.empty() ||
          values.size() > kMaxWriteRegisters) {
        return wrong("\"address\" must be 0 to 65535, \"values\" 1 to 123 of them");
      }
      command.address = request["address"].asInt();
      for (const Json::Value& value : values) {
        if (!is_word(value)) return wrong("\"values\" must be 0 to 65535");
        command.values.push_back(value.asInt());
      }
      break;
    }
    case UnitAction::signal_switch:
    case UnitAction::signal_value:
      if (!request["id"].isString()) return wrong("\"id\" must be a text");
      command.signal_id = request["id"].asString();
      if (*action == UnitAction::signal_value) {
        if (!request["value"].isString()) return wrong("\"value\" must be a text");
        command.value_text = request["value"].asString();
      }
      break;
  }
  return command;
}

}  // namespace

std::string request_line(const ControlRequest& request) {
  Json::Value value(Json::objectValue);
  if (request.unit.empty()) {
    value["slave"] = request.slave;
  } else {
    value["unit"] = request.unit;
  }
  const UnitCommand& command = request.command;
  value["action"] = action_name(command.action);
  switch (command.action) {
    case UnitAction::on:
    case UnitAction::off:
      break;
    case UnitAction::temperature:
    case UnitAction::humidity:
      value["tenths"] = static_cast<Json::Int64>(command.tenths);
      break;
    case UnitAction::write_register:
      value["address"] = command.address;
      value["value"] = command.values.empty() ? 0 : command.values.front();
      break;
    case UnitAction::write_registers:
      value["address"] = command.address;
      value["values"] = Json::Value(Json::arrayValue);
      for (int word : command.values) value["values"].append(word);
      break;
    case UnitAction::signal_switch:
      value["id"] = command.signal_id;
      break;
    case UnitAction::signal_value:
      value["id"] = command.signal_id;
      value["value"] = command.value_text;
      break;
  }
  return compact(value);
}

std::optional<ControlRequest> parse_request(const std::string& line, std::string& error) {
  const std::optional<Json::Value> value = parsed_object(line);
  if (!value) {
    error = "not a request: a JSON object on one line";
    return std::nullopt;
  }
  const Json::Value& object = *value;
  ControlRequest request;
  const Json::Value& slave = object["slave"];
  const Json::Value& unit = object["unit"];
  if (slave.isInt() && unit.isNull()) {
    request.slave = slave.asInt();
  } else if (unit.isString() && !unit.asString().empty() && slave.isNull()) {
    request.unit = unit.asString();
  } else {
    error = "not a request: \"slave\" (an integer) or \"unit\" (a name) names the unit";
    return std::nullopt;
  }
  std::optional<UnitCommand> command =
      object.isMember("code") ? raw_command(object, error) : named_command(object, error);
  if (!command) return std::nullopt;
  request.command = std::move(*command);
  return request;
}

std::string answer_line(const CommandAnswer& answer) {
  Json::Value value(Json::objectValue);
  if (answer.outcome) {
    value["outcome"] = outcome_text(*answer.outcome);
  } else {
    value["error"] = answer.refusal;
  }
  return compact(value);
}

CommandAnswer parse_answer(const std::string& line) {
  const std::optional<Json::Value> value = parsed_object(line);
  if (!value) return {std::nullopt, "the poller gave no answer"};
  const Json::Value& object = *value;
  const Json::Value& outcome = object["outcome"];
  if (outcome.isString()) {
    if (std::optional<CommandOutcome> known = outcome_named(outcome.asString())) {
      return {known, ""};
    }
  }
  const Json::Value& error = object["error"];
  return {std::nullopt, error.isString() ? error.asString() : "the poller gave no answer"};
}

}  // namespace kv::app
