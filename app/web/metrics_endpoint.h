#pragma once

#include "app/sinks/metrics_sink.h"
#include "app/web/http_server.h"

namespace kv::app {

// GET /metrics: the sink's text; every other path 404, every other method 405.
HttpResponse serve_metrics(const MetricsSink& metrics, const HttpRequest& request);

}  // namespace kv::app
