/*
 * Checks the URL of an InfluxDB write endpoint and turns it into the address that lines are posted
 * to. The query is read twice: first split into a map for the checks on repeated, forbidden and
 * required parameters, then walked again as text, so that what is kept stays in its order and
 * encoding. The first check that fails leaves its message in the error text and ends the parse
 * without a target.
 */
#include "app/sinks/influx_target.h"

#include <map>

#include "app/base/net_address.h"
#include "app/base/text_checks.h"

namespace kv::app {
namespace {

constexpr const char* kForms =
    " must be http[s]://HOST[:PORT]/write?db=NAME (InfluxDB 1.x) or "
    "http[s]://HOST[:PORT]/api/v2/write?org=ORG&bucket=BUCKET (2.x)";
constexpr const char* kNoCredentials =
    ": no user or password in the URL: the token goes in the settings file "
    "(\"influx-token\")";

bool ends_with(const std::string& text, const std::string& end) {
  // The sizes are compared first because they are unsigned: with a text shorter than the ending,
  // the subtraction would wrap to a huge position.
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
      // "db" and "db=" both give an empty value, which the checks for required parameters treat
      // like a missing one.
      const std::string value = equals == std::string::npos ? "" : parameter.substr(equals + 1);
      if (name.empty() || !parameters.emplace(name, value).second) return false;
    }
    // Without a further '&' this steps past the query's size and ends the loop; an empty query
    // ends after one empty parameter.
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
  UrlError fault;
  const std::optional<Url> read = parse_url(url, fault);
  if (!read) {
    // Each case returns, so the code below may rely on a URL having been read; a new kind of fault
    // needs a case that returns too.
    switch (fault.fault) {
      case UrlFault::characters:
        return fail(option + ": a space, a control character or a byte beyond ASCII in " +
                    quoted_text(url) + " (write such characters %-encoded)");
      case UrlFault::scheme:
        return fail(option + kForms + ", not " + quoted_text(url));
      case UrlFault::credentials:
        return fail(option + kNoCredentials);
      case UrlFault::port:
      case UrlFault::form:
        return fail(option + ": " + fault.text + " in " + quoted_text(url));
    }
  }
  if (read->scheme != "http" && read->scheme != "https") {
    return fail(option + kForms + ", not " + quoted_text(url));
  }
  if (read->fragment) return fail(option + ": a fragment (#...) in " + quoted_text(url));
  InfluxTarget target;
  // Tested before "/write", since a 2.x path ends in that as well and would pass for 1.x.
  target.version2 = ends_with(read->path, "/api/v2/write");
  if (!target.version2 && !ends_with(read->path, "/write")) {
    return fail(option + kForms + ", not " + quoted_text(url));
  }
  std::map<std::string, std::string> parameters;
  if (!parameters_of(read->query, parameters)) {
    return fail(option + ": a parameter without a name, or named twice, in " + quoted_text(url));
  }
  // The message leaves the URL out, as quoting it would repeat the password.
  if (parameters.count("u") > 0 || parameters.count("p") > 0) return fail(option + kNoCredentials);
  if (target.version2) {
    if (value_of(parameters, "bucket").empty() ||
        (value_of(parameters, "org").empty() && value_of(parameters, "orgID").empty())) {
      return fail(option + ": InfluxDB 2.x needs org=ORG (or orgID=ID) and bucket=BUCKET in " +
                  quoted_text(url));
    }
  } else if (value_of(parameters, "db").empty()) {
    return fail(option + ": InfluxDB 1.x needs db=NAME in " + quoted_text(url));
  }
  // The query as it was given but for a precision, then the lines' own.
  std::string kept;
  for (std::size_t start = 0; start < read->query.size();) {
    std::size_t end = read->query.find('&', start);
    if (end == std::string::npos) end = read->query.size();
    const std::string parameter = read->query.substr(start, end - start);
    // A longer name such as "precisions=" is kept. For lines in seconds (word "s"),
    // "db=a&precision=ms&rp=b" ends up as "db=a&rp=b&precision=s".
    if (!parameter.empty() && parameter.rfind("precision=", 0) != 0 && parameter != "precision") {
      kept += (kept.empty() ? "" : "&") + parameter;
    }
    start = end + 1;
  }
  kept += (kept.empty() ? "" : "&") + std::string("precision=") + precision_word(precision);
  target.precision = precision;
  // libcurl writes the query last, after a "?": the rest of its text stays as it wrote it.
  target.url = read->text.substr(0, read->text.find('?')) + "?" + kept;
  // A colon within the host marks an IPv6 address, which gets its brackets back so that the port's
  // colon stays distinct.
  const bool v6 = read->host.find(':') != std::string::npos;
  target.where = read->scheme + "://" + (v6 ? "[" + read->host + "]" : read->host) +
                 (read->port != 0 ? ":" + std::to_string(read->port) : "");
  return target;
}

}  // namespace kv::app
