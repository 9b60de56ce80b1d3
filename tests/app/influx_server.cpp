#include "tests/app/influx_server.h"

#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include <jsoncpp/json/reader.h>

#include "tests/app/broker.h"
#include "tests/app/http_listener.h"

namespace kv::test {
namespace {

constexpr const char* kInfluxd = "/usr/bin/influxd";
constexpr auto kSlice = std::chrono::milliseconds(100);
// Counts the pauses between attempts; time spent in the requests themselves comes on top.
constexpr int kStartSlices = 300;  // 30 s

}  // namespace

bool InfluxServer::available() {
  return access(kInfluxd, X_OK) == 0;
}

InfluxServer::InfluxServer() : http_port(free_port()), rpc_port(free_port()) {
  // Everything on loopback and in the folder; no usage reports (Debian's build names the
  // setting reporting-enabled, upstream's reporting-disabled); nothing running in the
  // background that the tests do not need.
  const std::string f = folder.path;
  folder.file("influxdb.conf",
              "reporting-disabled = true\n"
              "reporting-enabled = false\n"
              "bind-address = \"127.0.0.1:" +
                  std::to_string(rpc_port) +
                  "\"\n"
                  "[meta]\n  dir = \"" +
                  f +
                  "/meta\"\n"
                  "[data]\n  dir = \"" +
                  f + "/data\"\n  wal-dir = \"" + f +
                  "/wal\"\n"
                  "  query-log-enabled = false\n"
                  "[monitor]\n  store-enabled = false\n"
                  "[http]\n  bind-address = \"127.0.0.1:" +
                  std::to_string(http_port) +
                  "\"\n"
                  "  log-enabled = false\n  pprof-enabled = false\n"
                  "[subscriber]\n  enabled = false\n"
                  "[continuous_queries]\n  enabled = false\n"
                  "[retention]\n  enabled = false\n"
                  "[shard-precreation]\n  enabled = false\n");
}

InfluxServer::~InfluxServer() {
  stop();
}

// The shell is there only for the redirection, and exec replaces it with influxd, so the SIGTERM
// from stop() reaches the server itself. The paths go in as $0, $1 and $2 and need no quoting.
bool InfluxServer::start() {
  // Its log goes to a file, so that a full pipe never holds it up.
  process = std::make_unique<Process>(
      std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" run -config \"$1\" >\"$2\" 2>&1",
                               kInfluxd, folder / "influxdb.conf", folder / "influxd.log"});
  for (int i = 0; i < kStartSlices; ++i) {
    // Until the server listens, the connection is refused and there is no answer, so the loop
    // tries again. InfluxDB answers a ping with 204.
    const std::optional<HttpAnswer> ping = http_request(http_port, "GET", "/ping");
    if (ping && ping->status == 204) return true;
    std::this_thread::sleep_for(kSlice);
  }
  return false;
}

void InfluxServer::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (!process) return;
  process->send_signal(SIGTERM);
  process->wait(std::chrono::seconds(20));
  process.reset();
}

bool InfluxServer::create_database(const std::string& name) {
  // Sent as a form body, matching the content type that http_request() sets, so the statement must
  // be encoded.
  const std::optional<HttpAnswer> answer =
      http_request(http_port, "POST", "/query", "q=" + url_encoded("CREATE DATABASE " + name));
  return answer && answer->status == 200;
}

Json::Value InfluxServer::query(const std::string& database, const std::string& statement,
                                const std::string& epoch) {
  const std::optional<HttpAnswer> answer =
      http_request(http_port, "GET",
                   "/query?db=" + url_encoded(database) + "&q=" + url_encoded(statement) +
                       (epoch.empty() ? "" : "&epoch=" + epoch));
  Json::Value value;
  if (!answer || answer->status != 200) return value;
  Json::CharReaderBuilder builder;
  std::istringstream in(answer->body);
  std::string errors;
  if (!Json::parseFromStream(builder, in, &value, &errors)) value = Json::Value();
  return value;
}

// The name goes in unencoded, unlike in query(), so it must consist of characters that a URL takes
// as they are.
std::string InfluxServer::write_url(const std::string& database) const {
  return "http://127.0.0.1:" + std::to_string(http_port) + "/write?db=" + database;
}

}  // namespace kv::test
