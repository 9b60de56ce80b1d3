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

// What the outputs of a run open, built by each output in turn (Output::build), each output's
// parts its own. Nothing of it connects or publishes before start(), once the whole start has
// succeeded: a start that fails leaves nothing behind at a peer. The servers stop first; then
// the parts the outputs keep (the web site, which reads its sink) go, then the sinks, then the
// servers' objects.
class RunParts {
 public:
  RunParts() = default;
  RunParts(RunParts&&) = default;
  RunParts& operator=(RunParts&&) = delete;
  ~RunParts();

  // What is added from now on belongs to the next output of the registry.
  void next_output();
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
  // The start has succeeded: every sink not started yet may connect and publish from now on.
  void start();
  // Every output's sinks, in the order of the registry.
  std::vector<CycleSink*> sinks() const;
  // Whether the output at `place` in the registry has parts (it is not "none").
  bool holds(std::size_t place) const;
  // The run is over: every output's last words by one deadline, the stop's.
  void finish_by(std::chrono::steady_clock::time_point deadline);

  // A reload: the outputs marked in `renewed` (by their place in the registry) are those of
  // `fresh` from now on, built by the same registry and not started; the others go on as they
  // run. An address keeps its server while it serves the same routes; one whose routes changed
  // gets a new server in the place of the old, one that serves nothing any more stops, and a
  // new address is listened on before anything else changes. Throws SetupError naming the
  // address's setting when a server cannot listen: the servers are then as they were, and so is
  // everything else. Hands back what was replaced, its servers stopped, for its last words
  // (finish_by) before it goes.
  RunParts renew(RunParts& fresh, const std::vector<bool>& renewed);

 private:
  // The parts of one output.
  struct OutputParts {
    std::vector<std::shared_ptr<const HttpRoute>> routes;
    std::vector<std::unique_ptr<CycleSink>> owned;
    std::vector<std::shared_ptr<void>> kept;
    std::vector<CycleSink*> in_order;
    bool started = false;
  };
  // A server and the routes it serves, which its handler holds while it lives.
  struct Served {
    std::vector<std::shared_ptr<const HttpRoute>> routes;
    std::unique_ptr<HttpServer> server;
  };

  OutputParts& current();
  // Stops `server`, which keeps its object until the parts go: an output's thread may still
  // post to it (a login's check), and finds it stopped rather than gone.
  void retire(std::unique_ptr<HttpServer>& server);

  std::vector<OutputParts> outputs;
  std::vector<Served> servers;
  std::vector<std::unique_ptr<HttpServer>> stopped;
};

}  // namespace kv::app
