#include "app/outputs/run_parts.h"

#include <stdexcept>

#include "app/base/setup_error.h"

namespace kv::app {
namespace {

using Routes = std::vector<std::shared_ptr<const HttpRoute>>;

bool same_address(const ListenAddress& a, const ListenAddress& b) {
  return a.host == b.host && a.port == b.port;
}

// The route that answers every path of an address: the pages', where they share it with a
// route of one path; else the only one there is.
const HttpRoute& every_path_of(const Routes& on_address) {
  for (const std::shared_ptr<const HttpRoute>& route : on_address) {
    if (route->path == nullptr) return *route;
  }
  return *on_address.front();
}

// One handler for the routes of an address, which it holds: a path of its own goes to its
// route, every other to the route of every path.
HttpServer::Handler joined(const Routes& on_address) {
  const HttpRoute* every_path = &every_path_of(on_address);
  return [on_address, every_path](const HttpRequest& request, const HttpServer::Respond& respond) {
    for (const std::shared_ptr<const HttpRoute>& route : on_address) {
      if (route->path != nullptr && request.path == route->path) {
        return route->handler(request, respond);
      }
    }
    every_path->handler(request, respond);
  };
}

// The routes by address, each address's in the order they were given.
std::vector<Routes> by_address(const Routes& all) {
  std::vector<Routes> addresses;
  std::vector<bool> placed(all.size(), false);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (placed[i]) continue;
    Routes on_address;
    for (std::size_t j = i; j < all.size(); ++j) {
      if (!placed[j] && same_address(all[i]->address, all[j]->address)) {
        on_address.push_back(all[j]);
        placed[j] = true;
      }
    }
    addresses.push_back(std::move(on_address));
  }
  return addresses;
}

// A server listening for the routes of one address, named and secured by the route of every
// path; each route is told once it listens. SetupError naming the address's setting when it
// cannot.
std::unique_ptr<HttpServer> listening_for(const Routes& on_address) {
  const HttpRoute& first = every_path_of(on_address);
  std::unique_ptr<HttpServer> server;
  try {
    server = std::make_unique<HttpServer>(first.address, joined(on_address), ServerLimits{},
                                          first.tls ? &*first.tls : nullptr);
  } catch (const std::runtime_error& failure) {
    throw SetupError(first.option + ": " + failure.what());
  }
  for (const std::shared_ptr<const HttpRoute>& route : on_address) {
    if (route->listening) route->listening(*server);
  }
  return server;
}

}  // namespace

RunParts::~RunParts() {
  for (const Served& served : servers) {
    if (served.server) served.server->stop();
  }
  for (OutputParts& output : outputs) output.kept.clear();
  for (OutputParts& output : outputs) output.owned.clear();
}

void RunParts::retire(std::unique_ptr<HttpServer>& server) {
  if (!server) return;
  server->stop();
  stopped.push_back(std::move(server));
}

RunParts::OutputParts& RunParts::current() {
  if (outputs.empty()) outputs.emplace_back();
  return outputs.back();
}

void RunParts::next_output() {
  outputs.emplace_back();
}

void RunParts::add_sink(std::unique_ptr<CycleSink> sink) {
  current().in_order.push_back(sink.get());
  current().owned.push_back(std::move(sink));
}

void RunParts::add_display(CycleSink& display) {
  current().in_order.push_back(&display);
}

void RunParts::keep(std::shared_ptr<void> part) {
  current().kept.push_back(std::move(part));
}

void RunParts::serve(HttpRoute route) {
  current().routes.push_back(std::make_shared<const HttpRoute>(std::move(route)));
}

void RunParts::listen() {
  Routes all;
  for (const OutputParts& output : outputs) {
    all.insert(all.end(), output.routes.begin(), output.routes.end());
  }
  for (const Routes& on_address : by_address(all)) {
    servers.push_back({on_address, listening_for(on_address)});
  }
}

void RunParts::start() {
  for (OutputParts& output : outputs) {
    if (output.started) continue;
    output.started = true;
    for (CycleSink* sink : output.in_order) sink->start();
  }
}

std::vector<CycleSink*> RunParts::sinks() const {
  std::vector<CycleSink*> all;
  for (const OutputParts& output : outputs) {
    all.insert(all.end(), output.in_order.begin(), output.in_order.end());
  }
  return all;
}

bool RunParts::holds(std::size_t place) const {
  if (place >= outputs.size()) return false;
  const OutputParts& output = outputs[place];
  return !output.in_order.empty() || !output.routes.empty() || !output.kept.empty();
}

void RunParts::finish_by(std::chrono::steady_clock::time_point deadline) {
  for (const Served& served : servers) {
    if (served.server) served.server->stop();
  }
  for (const OutputParts& output : outputs) {
    for (CycleSink* sink : output.in_order) sink->finish_by(deadline);
  }
}

RunParts RunParts::renew(RunParts& fresh, const std::vector<bool>& renewed) {
  const auto taken = [&](std::size_t output) {
    return output < renewed.size() && renewed[output] && output < fresh.outputs.size();
  };
  Routes all;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const Routes& routes = taken(i) ? fresh.outputs[i].routes : outputs[i].routes;
    all.insert(all.end(), routes.begin(), routes.end());
  }
  const std::vector<Routes> addresses = by_address(all);
  // Each address's server so far, and whether it serves the same routes.
  std::vector<std::optional<std::size_t>> before(addresses.size());
  std::vector<bool> stays(addresses.size(), false);
  for (std::size_t a = 0; a < addresses.size(); ++a) {
    for (std::size_t s = 0; s < servers.size(); ++s) {
      if (same_address(servers[s].routes.front()->address, addresses[a].front()->address)) {
        before[a] = s;
        stays[a] = servers[s].routes == addresses[a];
      }
    }
  }
  std::vector<std::unique_ptr<HttpServer>> made(addresses.size());
  // A new address first: while it cannot listen, nothing has changed (none of its routes ran).
  for (std::size_t a = 0; a < addresses.size(); ++a) {
    if (!before[a]) made[a] = listening_for(addresses[a]);
  }
  // An address whose routes changed: its server stops, freeing the address for the new one,
  // and another listens for the old routes when the new one cannot.
  for (std::size_t a = 0; a < addresses.size(); ++a) {
    if (!before[a] || stays[a]) continue;
    retire(servers[*before[a]].server);
    try {
      made[a] = listening_for(addresses[a]);
    } catch (const SetupError& failure) {
      std::string restored;
      for (std::size_t back = 0; back <= a; ++back) {
        if (!before[back] || stays[back]) continue;
        retire(made[back]);
        Served& old = servers[*before[back]];
        try {
          old.server = listening_for(old.routes);
        } catch (const SetupError& again) {
          restored += std::string("; and again: ") + again.what();
        }
      }
      throw SetupError(failure.what() + restored);
    }
  }
  RunParts replaced;
  std::vector<Served> next;
  std::vector<bool> kept(servers.size(), false);
  for (std::size_t a = 0; a < addresses.size(); ++a) {
    if (stays[a]) {
      kept[*before[a]] = true;
      next.push_back(std::move(servers[*before[a]]));
    } else {
      next.push_back({addresses[a], std::move(made[a])});
    }
  }
  // An address that nothing serves any more: its server goes with the outputs it served.
  for (std::size_t s = 0; s < servers.size(); ++s) {
    if (kept[s] || !servers[s].server) continue;
    servers[s].server->stop();
    replaced.servers.push_back(std::move(servers[s]));
  }
  servers = std::move(next);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (!taken(i)) continue;
    OutputParts old = std::move(outputs[i]);
    outputs[i] = std::move(fresh.outputs[i]);
    // A display that it does not own (watch's screen) is not its to finish.
    old.in_order.clear();
    for (const std::unique_ptr<CycleSink>& sink : old.owned) old.in_order.push_back(sink.get());
    replaced.outputs.push_back(std::move(old));
  }
  return replaced;
}

}  // namespace kv::app
