#include "app/sinks/influx_target.h"

#include <curl/curl.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace kv::app {
namespace {

constexpr const char* kForms =
    " must be http[s]://HOST[:PORT]/write?db=NAME (InfluxDB 1.x) or "
    "http[s]://HOST[:PORT]/api/v2/write?org=ORG&bucket=BUCKET (2.x)";
constexpr const char* kNoCredentials =
    ": no user or password in the URL: the token goes in the settings file "
    "(\"influx-token\")";

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One part of a URL that libcurl has parsed; nothing when the URL has none.
std::optional<std::string> part_of(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value = text;
  curl_free(text);
  return value;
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

std::string value_of(const std::map<std::string, std::string>& parameters, const char* name) {
  const auto found = parameters.find(name);
  return found == parameters.end() ? std::string() : found->second;
}

}  // namespace

std::optional<InfluxTarget> parse_influx_url(const std::string& url, TimePrecision precision,
                                             const std::string& option, std::string& error) {
  const auto fail = [&](const std::string& why) {
    error = why;
    return std::nullopt;
  };
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) {
      return fail(option + ": a space, a control character or a byte beyond ASCII in \"" + url +
                  "\" (write such characters %-encoded)");
    }
  }
  const std::unique_ptr<CURLU, void (*)(CURLU*)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return fail(option + ": libcurl cannot parse a URL");
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
      rc != CURLUE_OK) {
    if (rc == CURLUE_UNSUPPORTED_SCHEME || rc == CURLUE_BAD_SCHEME) {
      return fail(option + kForms + ", not \"" + url + "\"");
    }
    return fail(option + ": " + std::string(curl_url_strerror(rc)) + ": \"" + url + "\"");
  }
  const std::string scheme = part_of(parsed.get(), CURLUPART_SCHEME).value_or("");
  if (scheme != "http" && scheme != "https") {
    return fail(option + kForms + ", not \"" + url + "\"");
  }
  if (part_of(parsed.get(), CURLUPART_USER) || part_of(parsed.get(), CURLUPART_PASSWORD)) {
    return fail(option + kNoCredentials);
  }
  if (part_of(parsed.get(), CURLUPART_FRAGMENT)) {
    return fail(option + ": a fragment (#...) in \"" + url + "\"");
  }
  const std::string host = part_of(parsed.get(), CURLUPART_HOST).value_or("");
  if (host.empty()) return fail(option + ": no host in \"" + url + "\"");
  const std::optional<std::string> port = part_of(parsed.get(), CURLUPART_PORT);
  if (port && std::atol(port->c_str()) < 1) {
    return fail(option + ": the port must be 1 to 65535 in \"" + url + "\"");
  }
  const std::string path = part_of(parsed.get(), CURLUPART_PATH).value_or("");
  InfluxTarget target;
  target.version2 = ends_with(path, "/api/v2/write");
  if (!target.version2 && !ends_with(path, "/write")) {
    return fail(option + kForms + ", not \"" + url + "\"");
  }
  const std::string query = part_of(parsed.get(), CURLUPART_QUERY).value_or("");
  std::map<std::string, std::string> parameters;
  if (!parameters_of(query, parameters)) {
    return fail(option + ": a parameter without a name, or named twice, in \"" + url + "\"");
  }
  if (parameters.count("u") > 0 || parameters.count("p") > 0) return fail(option + kNoCredentials);
  if (target.version2) {
    if (value_of(parameters, "bucket").empty() ||
        (value_of(parameters, "org").empty() && value_of(parameters, "orgID").empty())) {
      return fail(option + ": InfluxDB 2.x needs org=ORG (or orgID=ID) and bucket=BUCKET in \"" +
                  url + "\"");
    }
  } else if (value_of(parameters, "db").empty()) {
    return fail(option + ": InfluxDB 1.x needs db=NAME in \"" + url + "\"");
  }
  // The query as it was given but for a precision, then the lines' own.
  std::string kept;
  for (std::size_t start = 0; start < query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string parameter = query.substr(start, end - start);
    if (!parameter.empty() && parameter.rfind("precision=", 0) != 0 && parameter != "precision") {
      kept += (kept.empty() ? "" : "&") + parameter;
    }
    start = end + 1;
  }
  kept += (kept.empty() ? "" : "&") + std::string("precision=") + precision_word(precision);
  curl_url_set(parsed.get(), CURLUPART_QUERY, kept.c_str(), 0);
  target.precision = precision;
  target.url = part_of(parsed.get(), CURLUPART_URL).value_or(url);
  target.where = scheme + "://" + host + (port ? ":" + *port : "");
  return target;
}

}  // namespace kv::app
