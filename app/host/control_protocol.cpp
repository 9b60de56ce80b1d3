#include "app/host/control_protocol.h"

#include <memory>

#include <jsoncpp/json/reader.h>
#include <jsoncpp/json/writer.h>

namespace kv::app {
namespace {

constexpr CommandOutcome kOutcomes[] = {CommandOutcome::confirmed, CommandOutcome::not_confirmed,
                                        CommandOutcome::rejected, CommandOutcome::no_answer};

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
  try {
    if (!reader->parse(line.data(), line.data() + line.size(), &value, nullptr)) {
      return std::nullopt;
    }
  } catch (const Json::Exception&) {
    return std::nullopt;  // nested deeper than the stack limit: jsoncpp throws
  }
  if (!value.isObject()) return std::nullopt;
  return value;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string request_line(const ControlRequest& request) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : request.input) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 0x0F]);
  }
  Json::Value value(Json::objectValue);
  value["slave"] = request.slave;
  value["code"] = request.code;
  value["input"] = hex;
  return compact(value);
}

std::optional<ControlRequest> parse_request(const std::string& line, std::string& error) {
  const std::optional<Json::Value> value = parsed_object(line);
  if (!value) {
    error = "not a request: a JSON object on one line";
    return std::nullopt;
  }
  const Json::Value& slave = (*value)["slave"];
  const Json::Value& code = (*value)["code"];
  const Json::Value& input = (*value)["input"];
  if (!slave.isInt() || !code.isInt() || !(input.isNull() || input.isString())) {
    error = "not a request: \"slave\" and \"code\" must be integers, \"input\" a text";
    return std::nullopt;
  }
  ControlRequest request;
  request.slave = slave.asInt();
  request.code = code.asInt();
  const std::string hex = input.isString() ? input.asString() : std::string();
  if (hex.size() % 2 != 0) {
    error = "not a request: \"input\" must be pairs of hexadecimal digits";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      error = "not a request: \"input\" must be pairs of hexadecimal digits";
      return std::nullopt;
    }
    request.input.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return request;
}

std::string answer_line(const ControlAnswer& answer) {
  Json::Value value(Json::objectValue);
  if (answer.outcome) {
    value["outcome"] = outcome_text(*answer.outcome);
  } else {
    value["error"] = answer.error;
  }
  return compact(value);
}

ControlAnswer parse_answer(const std::string& line) {
  const std::optional<Json::Value> value = parsed_object(line);
  if (!value) return {std::nullopt, "the poller gave no answer"};
  const Json::Value& outcome = (*value)["outcome"];
  if (outcome.isString()) {
    for (CommandOutcome known : kOutcomes) {
      if (outcome.asString() == outcome_text(known)) return {known, ""};
    }
  }
  const Json::Value& error = (*value)["error"];
  return {std::nullopt, error.isString() ? error.asString() : "the poller gave no answer"};
}

}  // namespace kv::app
