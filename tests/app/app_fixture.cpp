#include "tests/app/app_fixture.h"

#include <signal.h>

#include <memory>
#include <sstream>

#include <jsoncpp/json/reader.h>

namespace kv::test {

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& options) {
  std::vector<std::string> arguments{"simulate", "--pty"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  process = std::make_unique<Process>(kvhost(arguments));
  port = process->read_line(kStartTimeout).value_or("");
}

SimulatorProcess::~SimulatorProcess() {
  process->send_signal(SIGTERM);
  const ProcessResult result = process->wait(std::chrono::seconds(20));
  EXPECT_EQ(result.status, 0) << result.err;
}

std::vector<std::string> with_plugin(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin() + 1, {"--plugin", kPluginPath});
  return kvhost(arguments);
}

Json::Value parse_view(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value view;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &view, &errors)) << errors;
  EXPECT_TRUE(view.isObject());
  return view;
}

Json::Value json_of(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::Value value;
  std::string errors;
  std::istringstream in(text);
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << text;
  return value;
}

std::vector<std::string> raised_alarms(const Json::Value& view) {
  std::vector<std::string> raised;
  const Json::Value& alerts = view["AlertArray"];
  for (const std::string& label : alerts.getMemberNames()) {
    if (alerts[label].asBool()) raised.push_back(label);
  }
  return raised;
}

}  // namespace kv::test
