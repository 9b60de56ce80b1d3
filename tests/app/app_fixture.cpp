#include "tests/app/app_fixture.h"

#include <memory>

#include <jsoncpp/json/reader.h>

namespace kv::test {

Json::Value parse_view(const std::string& text) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value view;
  std::string errors;
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &view, &errors)) << errors;
  EXPECT_TRUE(view.isObject());
  return view;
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
