#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/sinks/cycle_sink.h"
#include "app/sinks/forward_progress.h"
#include "app/store/unit_stores.h"
#include "app/web/http_server.h"
#include "app/web/listen_address.h"

namespace kv::app {

// What an output serves on an HTTP address. Routes on one address share its server: there the
// route of a path answers it and the route of every path the rest.
struct HttpRoute {
  ListenAddress address;
  std::string option;          // the setting as errors name it: "--web-listen"
  const char* path = nullptr;  // the one path it answers ("/metrics"); nullptr: every path
  HttpServer::Handler handler;
  std::optional<TlsFiles> tls = std::nullopt;            // HTTPS for the whole address
  std::function<void(HttpServer&)> listening = nullptr;  // told the server once it listens
};

// The stores of the site's units: their history, and where --resume reads from.
struct SiteStores {
  std::unique_ptr<UnitStores> history;
  std::unique_ptr<UnitStores> own_resume;  // when --resume names another place
  bool resume = false;

  const UnitStores& resume_from() const { return own_resume ? *own_resume : *history; }
};

// What the outputs of a run open, built by each output in turn (Output::build). Nothing of it
// connects or publishes before start(), once the whole start has succeeded: a start that fails
// leaves nothing behind at a peer. The servers stop first; then the parts the outputs keep
// (the web site, which reads its sink) go, then the sinks, then the servers' objects.
class RunParts {
 public:
  RunParts() = default;
  RunParts(RunParts&&) = default;
  RunParts& operator=(RunParts&&) = delete;
  ~RunParts();

  // A sink of completed cycles, in the order outputs add them; `display` is not owned.
  void add_sink(std::unique_ptr<CycleSink> sink);
  void add_display(CycleSink& display);
  // Something an output needs for the run beside its sinks.
  void keep(std::shared_ptr<void> part);
  void serve(HttpRoute route);
  SiteStores stores;
  // The progress of the outputs fed from the history, which the metrics serve.
  std::shared_ptr<ForwardBoard> forwarding = std::make_shared<ForwardBoard>();

  // Once every output is built: one server listens on each address the routes name. Throws
  // SetupError naming the address's setting when it cannot.
  void listen();
  // The start has succeeded: every sink may connect and publish from now on.
  void start();
  const std::vector<CycleSink*>& sinks() const { return in_order; }
  // The run is over: every output's last words by one deadline, the stop's.
  void finish_by(std::chrono::steady_clock::time_point deadline);

 private:
  std::vector<HttpRoute> routes;  // their handlers serve until the servers' objects go
  std::vector<std::unique_ptr<HttpServer>> servers;
  std::vector<std::unique_ptr<CycleSink>> owned;
  std::vector<std::shared_ptr<void>> kept;
  std::vector<CycleSink*> in_order;
};

}  // namespace kv::app
