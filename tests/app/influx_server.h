#pragma once

#include <memory>
#include <string>

#include <jsoncpp/json/value.h>

#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"

namespace kv::test {

// Debian's InfluxDB 1.x server (influxd) on 127.0.0.1 at free ports, its configuration, data
// and journal in a temporary folder, reporting nothing anywhere; stopped at the end. It is
// started by start(), not by its construction, so that a client can be started before it.
class InfluxServer {
 public:
  static bool available();

  InfluxServer();
  ~InfluxServer();
  InfluxServer(const InfluxServer&) = delete;
  InfluxServer& operator=(const InfluxServer&) = delete;

  // Starts the server and waits until it answers /ping; false when it does not within 30 s.
  bool start();
  void stop();

  // Creates a database; false when the server does not do it.
  bool create_database(const std::string& name);
  // The answer of an InfluxQL query on `database`, as JSON (null when none came); times as
  // RFC 3339 texts, or with `epoch` ("s", "ms", ...) as numbers in that unit.
  Json::Value query(const std::string& database, const std::string& statement,
                    const std::string& epoch = "");

  // The 1.x write URL of `database`.
  std::string write_url(const std::string& database) const;
  int http_port;

 private:
  TemporaryFolder folder{"kvhost-influx"};
  int rpc_port;
  std::unique_ptr<Process> process;
};

}  // namespace kv::test
