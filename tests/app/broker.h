#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/host/process.h"

struct mosquitto;
struct mosquitto_message;

namespace kv::test {

// A loopback TCP port that nothing listened on a moment ago.
int free_port();

// In `folder`: ca.pem and ca.key, and server.pem and server.key for 127.0.0.1 signed by that
// CA (made with the openssl tool); with `client`, client.pem and client.key of the same CA.
void make_certificates(const std::string& folder, bool client);

// Debian's mosquitto broker on 127.0.0.1 at a free port, with its configuration in a
// temporary folder; stopped and removed at the end. With a user, anonymous clients are refused.
class Broker {
 public:
  static bool available();

  struct User {
    std::string name;
    std::string password;
  };
  // With `tls`, the listener speaks only TLS, with a certificate for 127.0.0.1 signed by a CA
  // made for the test (ca_file()); with `client_certificates` too, it takes only clients with a
  // certificate of that CA (client_certificate(), client_key()).
  explicit Broker(std::optional<User> user = std::nullopt, bool tls = false,
                  bool client_certificates = false);
  ~Broker();

  void stop();
  void start();  // again, on the same port
  // A stalled broker: it keeps its connections and its port but answers nothing.
  void pause();
  void resume();
  bool running() const { return process != nullptr; }

  int port;
  std::string url() const {
    return (tls ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(port);
  }
  std::string ca_file() const { return folder + "/ca.pem"; }
  std::string client_certificate() const { return folder + "/client.pem"; }
  std::string client_key() const { return folder + "/client.key"; }

 private:
  bool tls;
  std::string folder;
  std::string config;
  std::unique_ptr<Process> process;
};

// A libmosquitto client subscribed to a topic filter, keeping every message it receives.
class Subscriber {
 public:
  Subscriber(int port, const std::string& filter, const std::optional<Broker::User>& user = {},
             const std::string& ca_file = "", const std::string& certificate = "",
             const std::string& key = "");
  ~Subscriber();

  struct Message {
    std::string topic;
    std::string payload;
    bool retained;
  };

  bool connected(std::chrono::milliseconds timeout);
  // Waits until `accept` holds for the messages so far, calling `meanwhile` every slice (to
  // keep a child's pipes drained); false after `timeout`.
  bool wait_for(const std::function<bool(const std::vector<Message>&)>& accept,
                std::chrono::milliseconds timeout, const std::function<void()>& meanwhile = {});
  std::vector<Message> messages();
  // The payloads that arrived on `topic`, in order.
  std::vector<std::string> payloads(const std::string& topic);
  void publish(const std::string& topic, const std::string& payload, bool retain = false);

 private:
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);

  std::string filter;
  mosquitto* mosq = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  bool is_connected = false;
  std::vector<Message> received;
};

// A broker that runs, and a client of it subscribed to `filter` that keeps every message: the
// peer of a site's MQTT output.
struct WatchedBroker {
  explicit WatchedBroker(const std::string& filter);
  // Whether the client has connected within 10 s.
  bool connected() { return subscriber.connected(std::chrono::seconds(10)); }

  Broker broker;
  Subscriber subscriber;
};

// For Subscriber::wait_for: whether `count` messages have come on `topic`.
std::function<bool(const std::vector<Subscriber::Message>&)> count_on(const std::string& topic,
                                                                      std::size_t count);

// GET http://127.0.0.1:PORT/PATH: the body, or nothing.
std::optional<std::string> http_get(int port, const std::string& path);

}  // namespace kv::test
