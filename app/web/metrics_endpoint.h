#pragma once

#include <string_view>

#include "app/sinks/metrics_sink.h"
#include "app/web/http_server.h"

namespace kv::app {

// GET /metrics: the sink's text, gzipped when the scraper accepts it (Prometheus always does);
// every other path 404, every other method 405.
HttpResponse serve_metrics(const MetricsSink& metrics, const HttpRequest& request);

// Whether an Accept-Encoding header takes gzip: "gzip" (or "x-gzip", or "*") without a
// weight of 0.
bool accepts_gzip(std::string_view accept_encoding);

}  // namespace kv::app
