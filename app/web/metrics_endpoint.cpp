/*
 * Answers a scrape with the sink's text, plain or gzipped. serve_metrics() settles path and method
 * first and only then lets accepts_gzip() read the Accept-Encoding header, entry by entry, to
 * choose the form of the body.
 */
#include "app/web/metrics_endpoint.h"

#include <cctype>

#include "app/sinks/prometheus_text.h"

namespace kv::app {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only `a` is lowered, so `b` must be given in lower case.
bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

bool accepts_gzip(std::string_view accept_encoding) {
  bool any = false;  // "*" with a weight above 0
  while (!accept_encoding.empty()) {
    const std::size_t comma = accept_encoding.find(',');
    std::string_view coding = accept_encoding.substr(0, comma);
    // Without a further comma the whole rest is removed, which ends the loop.
    accept_encoding.remove_prefix(comma == std::string_view::npos ? accept_encoding.size()
                                                                  : comma + 1);
    // "gzip;q=0.5": the weight 0 (0, 0.0, 0.000) refuses it.
    bool refused = false;
    const std::size_t semicolon = coding.find(';');
    if (semicolon != std::string_view::npos) {
      std::string_view weight = trimmed(coding.substr(semicolon + 1));
      if (weight.size() >= 2 && (weight[0] == 'q' || weight[0] == 'Q') && weight[1] == '=') {
        weight.remove_prefix(2);
        // A weight made only of zeros and dots refuses: "0.000" does, "0.001" does not, because of
        // its 1.
        refused = !weight.empty() && weight.find_first_not_of("0.") == std::string_view::npos;
      }
      coding = coding.substr(0, semicolon);
    }
    coding = trimmed(coding);
    if (same_word(coding, "gzip") || same_word(coding, "x-gzip")) return !refused;
    // Only remembered, since a later gzip entry decides over it: "*, gzip;q=0" gives false.
    if (coding == "*") any = !refused;
  }
  return any;
}

HttpResponse serve_metrics(const MetricsSink& metrics, const HttpRequest& request) {
  HttpResponse response;
  // The path comes before the method, so a POST to another path gets 404, not 405.
  if (request.path != "/metrics") {
    response.status = 404;
    response.body = "not found; the metrics are at /metrics\n";
  } else if (request.method != "GET") {
    response.status = 405;
    response.headers.emplace_back("Allow", "GET");
    response.body = "only GET\n";
  } else {
    response.content_type = PrometheusText::kContentType;
    // Sent with the plain form too, so that a cache keeps the two apart.
    response.headers.emplace_back("Vary", "Accept-Encoding");
    if (accepts_gzip(request.header("accept-encoding"))) {
      response.headers.emplace_back("Content-Encoding", "gzip");
      response.body = metrics.gzipped_text();
    } else {
      response.body = metrics.text();
    }
  }
  return response;
}

}  // namespace kv::app
