/*
 * Translates control requests and answers between structs and single lines of JSON. Both request
 * forms, named action and raw code, are first turned into the words of the command line, so that
 * parse_command applies the same rules to either. Writing and reading take an action's members
 * from the same ActionRow and their JSON names from json_name, which keeps the two directions in
 * step. Parsing failures come back as text, not as exceptions thrown here.
 */
#include "app/host/control_protocol.h"

#include <algorithm>

#include <jsoncpp/json/writer.h>

#include "app/base/json_reading.h"
#include "app/host/unit_commands.h"

namespace kv::app {
namespace {

// Without indentation the writer puts in no line breaks, and JSON escapes those inside strings.
// The result must stay on one line because the socket code ends a message at the first newline.
std::string compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, value);
}

// Requests and answers both pass through here. The object test matters to the callers: looking up
// a member by name in a JsonCpp value that is an array or a number is an error.
std::optional<Json::Value> parsed_object(const std::string& line) {
  JsonText read = read_json(line, {kMaxControlRequest, 16});
  if (!read || !read.value.isObject()) return std::nullopt;
  return std::move(read.value);
}

// Gives -1 for a character that is no digit, which raw_words tests before it combines two digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name of each member in a request.
const char* json_name(CommandMember member) {
  switch (member) {
    case CommandMember::tenths:
      return "tenths";
    case CommandMember::address:
      return "address";
    // Two members share one JSON name; the action's row decides whether it is read as an integer
    // or as a text.
    case CommandMember::value:
    case CommandMember::value_text:
      return "value";
    case CommandMember::values:
      return "values";
    case CommandMember::signal_id:
      return "id";
  }
  return "";
}

void put_member(Json::Value& request, const UnitCommand& command, CommandMember member) {
  Json::Value& value = request[json_name(member)];
  switch (member) {
    case CommandMember::tenths:
      value = static_cast<Json::Int64>(command.tenths);
      break;
    case CommandMember::address:
      value = command.address;
      break;
    case CommandMember::value:
      // A single value travels as the first element of the command's values; an empty list is
      // written as 0.
      value = command.values.empty() ? 0 : command.values.front();
      break;
    case CommandMember::values:
      // Made an array before the loop, so that an empty list is written as [] and not as null.
      value = Json::Value(Json::arrayValue);
      for (int word : command.values) value.append(word);
      break;
    case CommandMember::signal_id:
      value = command.signal_id;
      break;
    case CommandMember::value_text:
      value = command.value_text;
      break;
  }
}

// One member as the words of `kvhost command` (a set point in tenths as its decimal text),
// for parse_command; why not, or an empty text.
std::string take_member(const Json::Value& value, CommandMember member,
                        std::vector<std::string>& words) {
  // Words are appended to those already there. After a refusal the list may be partly filled, and
  // named_words then gives it up.
  const std::string name = json_name(member);
  switch (member) {
    case CommandMember::tenths:
      if (!value.isInt()) return "\"" + name + "\" must be an integer";
      words.push_back(tenths_text(value.asInt()));
      return "";
    case CommandMember::address:
    case CommandMember::value:
      if (!value.isInt()) return "\"" + name + "\" must be an integer";
      words.push_back(std::to_string(value.asInt()));
      return "";
    case CommandMember::values:
      if (!value.isArray()) return "\"values\" must be an array of integers";
      for (const Json::Value& word : value) {
        if (!word.isInt()) return "\"values\" must be an array of integers";
        // One word per element: [1, 2, 3] adds "1", "2" and "3".
        words.push_back(std::to_string(word.asInt()));
      }
      return "";
    case CommandMember::signal_id:
    case CommandMember::value_text:
      if (!value.isString()) return "\"" + name + "\" must be a text";
      words.push_back(value.asString());
      return "";
  }
  return "";
}

// The words of a request of the raw form: {"code": N, "input": "HEX"}.
std::optional<std::vector<std::string>> raw_words(const Json::Value& request, std::string& error) {
  const Json::Value& code = request["code"];
  const Json::Value& input = request["input"];
  // A missing member reads as null, so "input" may be left out and counts as no bytes, while
  // "code" must be there.
  if (!code.isInt() || !(input.isNull() || input.isString())) {
    error = "\"code\" must be an integer, \"input\" a text";
    return std::nullopt;
  }
  DeviceCall call{code.asInt(), {}};
  const std::string hex = input.isString() ? input.asString() : std::string();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    // An odd digit at the end has no partner and gets -1, so it is refused like a wrong character.
    // "1900" becomes the bytes 25 and 0.
    const int low = i + 1 < hex.size() ? hex_digit(hex[i + 1]) : -1;
    if (high < 0 || low < 0) {
      error = "\"input\" must be pairs of hexadecimal digits";
      return std::nullopt;
    }
    call.input.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  const std::optional<UnitCommand> command = command_of_call(call, error);
  if (!command) return std::nullopt;
  // Turned back into words, so that a raw code passes through parse_command and its limits as a
  // named action does.
  return command_words(*command);
}

// The words of a request that names its action.
std::optional<std::vector<std::string>> named_words(const Json::Value& request,
                                                    std::string& error) {
  const Json::Value& word = request["action"];
  std::optional<UnitAction> action = word.isString() ? action_named(word.asString()) : std::nullopt;
  if (!action) {
    error = "\"action\" must be an action of kvhost command";
    return std::nullopt;
  }
  // Both signal actions arrive under the same word; a "value" member tells setting from switching.
  // This must come before the row is looked up, since the row fixes which members are allowed and
  // needed.
  if (*action == UnitAction::signal_switch && request.isMember("value")) {
    action = UnitAction::signal_value;
  }
  const ActionRow& row = action_row(*action);
  const CommandMember* const first = row.members;
  const CommandMember* const last = row.members + row.member_count;
  // Unexpected members are refused, not ignored: "tenths" sent with "on" gives an error instead of
  // a command that drops the number.
  for (const std::string& name : request.getMemberNames()) {
    const bool known =
        name == "slave" || name == "unit" || name == "action" ||
        std::any_of(first, last, [&](CommandMember m) { return name == json_name(m); });
    if (!known) {
      error = "\"" + std::string(row.name) + "\" takes no \"" + name + "\"";
      return std::nullopt;
    }
  }
  std::vector<std::string> words{row.name};
  // The row's order sets the order of the words, whatever order the JSON members came in.
  for (const CommandMember* member = first; member != last; ++member) {
    if (!request.isMember(json_name(*member))) {
      error = "\"" + std::string(row.name) + "\" needs \"" + json_name(*member) + "\"";
      return std::nullopt;
    }
    // An empty text means success, so this also clears the error after a good member.
    error = take_member(request[json_name(*member)], *member, words);
    if (!error.empty()) return std::nullopt;
  }
  return words;
}

}  // namespace

std::string request_line(const ControlRequest& request) {
  Json::Value value(Json::objectValue);
  // Just one of the two names is written, because parse_request refuses a request that carries
  // both.
  if (request.unit.empty()) {
    value["slave"] = request.slave;
  } else {
    value["unit"] = request.unit;
  }
  const UnitCommand& command = request.command;
  const ActionRow& row = action_row(command.action);
  value["action"] = row.name;
  for (std::size_t i = 0; i < row.member_count; ++i) put_member(value, command, row.members[i]);
  return compact(value);
}

std::optional<ControlRequest> parse_request(const std::string& line, const CommandRules& rules,
                                            std::string& error) {
  const std::optional<Json::Value> value = parsed_object(line);
  if (!value) {
    error = "not a request: a JSON object on one line";
    return std::nullopt;
  }
  // Read through a const reference: a lookup of a missing member then yields null and does not add
  // it to the object, where the check for unknown members would see it.
  const Json::Value& object = *value;
  ControlRequest request;
  const Json::Value& slave = object["slave"];
  const Json::Value& unit = object["unit"];
  // Exactly one way of naming the unit is taken; a member that is null counts as absent.
  if (slave.isInt() && unit.isNull()) {
    request.slave = slave.asInt();
  } else if (unit.isString() && !unit.asString().empty() && slave.isNull()) {
    request.unit = unit.asString();
  } else {
    error = "not a request: \"slave\" (an integer) or \"unit\" (a name) names the unit";
    return std::nullopt;
  }
  // The presence of "code" selects the raw form, even when "action" is there too.
  const std::optional<std::vector<std::string>> words =
      object.isMember("code") ? raw_words(object, error) : named_words(object, error);
  // A failure to get the words is wrapped as a refusal, so that both kinds of failure receive the
  // same prefix below.
  ParsedCommand parsed = words ? parse_command(*words, CommandScope::commissioning, rules)
                               : ParsedCommand{std::nullopt, error};
  if (!parsed.command) {
    error = "not a request: " + parsed.refusal;
    return std::nullopt;
  }
  request.command = std::move(*parsed.command);
  return request;
}

std::string answer_line(const CommandAnswer& answer) {
  Json::Value value(Json::objectValue);
  // An outcome takes precedence; the refusal is sent only without one.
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
  // An outcome word that outcome_named does not know is not taken as success: control falls
  // through to "error", or to the general refusal.
  if (outcome.isString()) {
    if (std::optional<CommandOutcome> known = outcome_named(outcome.asString())) {
      return {known, ""};
    }
  }
  const Json::Value& error = object["error"];
  return {std::nullopt, error.isString() ? error.asString() : "the poller gave no answer"};
}

}  // namespace kv::app
