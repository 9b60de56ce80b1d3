/*
 * Answers a scrape with the sink's text, testing the path before the method, so that a POST to
 * another path gets 404 and not 405.
 */
#include "app/web/metrics_endpoint.h"

#include "app/sinks/prometheus_text.h"

namespace kv::app {

HttpResponse serve_metrics(const MetricsSink& metrics, const HttpRequest& request) {
  HttpResponse response;
  if (request.path != "/metrics") {
    response.status = 404;
    response.body = "not found; the metrics are at /metrics\n";
  } else if (request.method != "GET") {
    response.status = 405;
    // HTTP requires this header with a 405.
    response.headers.emplace_back("Allow", "GET");
    response.body = "only GET\n";
  } else {
    response.content_type = PrometheusText::kContentType;
    response.body = metrics.text();
  }
  return response;
}

}  // namespace kv::app
