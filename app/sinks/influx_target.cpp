#include "app/sinks/influx_target.h"

#include <algorithm>
#include <cstdlib>
#include <map>

namespace kv::app {
namespace {

constexpr const char* kForms =
    "--influx must be http[s]://HOST[:PORT]/write?db=NAME (InfluxDB 1.x) or "
    "http[s]://HOST[:PORT]/api/v2/write?org=ORG&bucket=BUCKET (2.x)";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The parameters of a query, by name; false when one is there twice or has no name.
bool parameters_of(const std::string& query, std::map<std::string, std::string>& parameters) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string parameter = query.substr(start, end - start);
    if (!parameter.empty()) {
      const std::size_t equals = parameter.find('=');
      const std::string name = parameter.substr(0, equals);
      const std::string value = equals == std::string::npos ? "" : parameter.substr(equals + 1);
      if (name.empty() || !parameters.emplace(name, value).second) return false;
    }
    start = end + 1;
  }
  return true;
}

std::string has_value(const std::map<std::string, std::string>& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? std::string() : found->second;
}

}  // namespace

std::optional<InfluxTarget> parse_influx_url(const std::string& url, std::string& error) {
  const auto fail = [&](const std::string& why) {
    error = why;
    return std::nullopt;
  };
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '#') {
      return fail(
          "--influx: a space, a control character, a fragment or a byte beyond ASCII in \"" + url +
          "\" (write such characters %-encoded)");
    }
  }
  std::size_t scheme_end = 0;
  if (url.rfind("http://", 0) == 0) {
    scheme_end = 7;
  } else if (url.rfind("https://", 0) == 0) {
    scheme_end = 8;
  } else {
    return fail(std::string(kForms) + ", not \"" + url + "\"");
  }
  const std::size_t path_start = url.find('/', scheme_end);
  const std::size_t query_start = url.find('?', scheme_end);
  const std::size_t authority_end = std::min(path_start, query_start);
  const std::string authority = url.substr(scheme_end, authority_end - scheme_end);
  if (authority.find('@') != std::string::npos) {
    return fail(
        "--influx: no user or password in the URL: the token goes in the settings "
        "file (\"influx-token\")");
  }
  std::string host = authority;
  std::string port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {  // [IPv6]
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return fail("--influx: no closing ] in \"" + url + "\"");
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        return fail("--influx: unexpected text after ] in \"" + url + "\"");
      }
      port = authority.substr(close + 2);
      has_port = true;
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    has_port = true;
  }
  if (host.empty()) return fail("--influx: no host in \"" + url + "\"");
  if (has_port) {
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    if (port.empty() || *end != '\0' || number < 1 || number > 65535) {
      return fail("--influx: the port must be 1 to 65535 in \"" + url + "\"");
    }
  }
  const std::string path =
      path_start < query_start
          ? url.substr(path_start, query_start == std::string::npos ? std::string::npos
                                                                    : query_start - path_start)
          : std::string();
  InfluxTarget target;
  target.version2 = ends_with(path, "/api/v2/write");
  if (!target.version2 && !ends_with(path, "/write")) {
    return fail(std::string(kForms) + ", not \"" + url + "\"");
  }
  const std::string query = query_start == std::string::npos ? "" : url.substr(query_start + 1);
  std::map<std::string, std::string> parameters;
  if (!parameters_of(query, parameters)) {
    return fail("--influx: a parameter without a name, or named twice, in \"" + url + "\"");
  }
  if (parameters.count("u") > 0 || parameters.count("p") > 0) {
    return fail(
        "--influx: no user or password in the URL: the token goes in the settings "
        "file (\"influx-token\")");
  }
  if (target.version2) {
    if (has_value(parameters, "bucket").empty() ||
        (has_value(parameters, "org").empty() && has_value(parameters, "orgID").empty())) {
      return fail("--influx: InfluxDB 2.x needs org=ORG (or orgID=ID) and bucket=BUCKET in \"" +
                  url + "\"");
    }
  } else if (has_value(parameters, "db").empty()) {
    return fail("--influx: InfluxDB 1.x needs db=NAME in \"" + url + "\"");
  }
  const auto precision = parameters.find("precision");
  if (precision != parameters.end() && precision->second != "ns") {
    return fail("--influx: the lines carry their time in nanoseconds: precision=" +
                precision->second + " in \"" + url + "\" would misdate them");
  }
  target.url = url;
  if (precision == parameters.end()) {
    target.url += url.back() == '?' || url.back() == '&' ? "precision=ns" : "&precision=ns";
  }
  target.where = url.substr(0, authority_end);
  return target;
}

}  // namespace kv::app
