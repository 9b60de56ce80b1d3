#include "app/outputs/run_parts.h"

#include <stdexcept>

#include "app/base/setup_error.h"

namespace kv::app {
namespace {

bool same_address(const ListenAddress& a, const ListenAddress& b) {
  return a.host == b.host && a.port == b.port;
}

// The route that answers every path of an address: the pages', where they share it with a
// route of one path; else the only one there is.
const HttpRoute* every_path_of(const std::vector<const HttpRoute*>& on_address) {
  for (const HttpRoute* route : on_address) {
    if (route->path == nullptr) return route;
  }
  return on_address.front();
}

// One handler for the routes of an address: a path of its own goes to its route, every other
// to `every_path`.
HttpServer::Handler joined(const std::vector<const HttpRoute*>& on_address,
                           const HttpRoute* every_path) {
  return [on_address, every_path](const HttpRequest& request, const HttpServer::Respond& respond) {
    for (const HttpRoute* route : on_address) {
      if (route->path != nullptr && request.path == route->path) {
        return route->handler(request, respond);
      }
    }
    every_path->handler(request, respond);
  };
}

}  // namespace

RunParts::~RunParts() {
  for (const std::unique_ptr<HttpServer>& server : servers) server->stop();
  kept.clear();
  owned.clear();
}

void RunParts::add_sink(std::unique_ptr<CycleSink> sink) {
  in_order.push_back(sink.get());
  owned.push_back(std::move(sink));
}

void RunParts::add_display(CycleSink& display) {
  in_order.push_back(&display);
}

void RunParts::keep(std::shared_ptr<void> part) {
  kept.push_back(std::move(part));
}

void RunParts::serve(HttpRoute route) {
  routes.push_back(std::move(route));
}

void RunParts::listen() {
  std::vector<bool> served(routes.size(), false);
  for (std::size_t i = 0; i < routes.size(); ++i) {
    if (served[i]) continue;
    std::vector<const HttpRoute*> on_address;
    for (std::size_t j = i; j < routes.size(); ++j) {
      if (!served[j] && same_address(routes[i].address, routes[j].address)) {
        on_address.push_back(&routes[j]);
        served[j] = true;
      }
    }
    // Named and secured by the route of every path.
    const HttpRoute* first = every_path_of(on_address);
    try {
      servers.push_back(std::make_unique<HttpServer>(first->address, joined(on_address, first),
                                                     ServerLimits{},
                                                     first->tls ? &*first->tls : nullptr));
    } catch (const std::runtime_error& failure) {
      throw SetupError(first->option + ": " + failure.what());
    }
    for (const HttpRoute* route : on_address) {
      if (route->listening) route->listening(*servers.back());
    }
  }
}

void RunParts::start() {
  for (CycleSink* sink : in_order) sink->start();
}

void RunParts::finish_by(std::chrono::steady_clock::time_point deadline) {
  for (const std::unique_ptr<HttpServer>& server : servers) server->stop();
  for (CycleSink* sink : in_order) sink->finish_by(deadline);
}

}  // namespace kv::app
