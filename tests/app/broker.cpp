#include "tests/app/broker.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tests/app/http_listener.h"

namespace kv::test {
namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";
constexpr const char* kMosquittoPasswd = "/usr/bin/mosquitto_passwd";
constexpr auto kSlice = std::chrono::milliseconds(50);

bool accepts_connections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

}  // namespace

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free loopback port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

bool Broker::available() {
  return access(kMosquitto, X_OK) == 0;
}

// A CA and a certificate for 127.0.0.1 that it signed, made with the openssl tool; with
// `client`, a client's certificate of the same CA too.
void make_certificates(const std::string& folder, bool client) {
  const std::string openssl = "/usr/bin/openssl";
  const std::string f = folder + "/";
  std::ofstream(f + "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
  const std::vector<std::vector<std::string>> steps = {
      {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f + "ca.key", "-out",
       f + "ca.pem", "-days", "2", "-subj", "/CN=kvhost test CA"},
      {openssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f + "server.key", "-out",
       f + "server.csr", "-subj", "/CN=127.0.0.1"},
      {openssl, "x509", "-req", "-in", f + "server.csr", "-CA", f + "ca.pem", "-CAkey",
       f + "ca.key", "-CAcreateserial", "-out", f + "server.pem", "-days", "2", "-extfile",
       f + "san.cnf"},
  };
  std::vector<std::vector<std::string>> all = steps;
  if (client) {
    all.push_back({openssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f + "client.key",
                   "-out", f + "client.csr", "-subj", "/CN=kvhost"});
    all.push_back({openssl, "x509", "-req", "-in", f + "client.csr", "-CA", f + "ca.pem", "-CAkey",
                   f + "ca.key", "-CAcreateserial", "-out", f + "client.pem", "-days", "2"});
  }
  for (const std::vector<std::string>& step : all) {
    Process process(step);
    if (process.wait(std::chrono::seconds(60)).status != 0) {
      throw std::runtime_error("openssl failed: " + step[1]);
    }
  }
}

Broker::Broker(std::optional<User> user, bool with_tls, bool client_certificates)
    : port(free_port()), tls(with_tls) {
  char name[] = "/tmp/kvhost-broker-XXXXXX";
  if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder = name;
  config = folder + "/mosquitto.conf";
  std::ofstream file(config);
  // Run as whoever starts it (root included), answer on loopback only, keep nothing on disk.
  if (geteuid() == 0) file << "user root\n";
  // Every message kept for a subscriber that reads late (a loaded machine): a test counts what
  // it was sent, and mosquitto's default drops QoS 1 messages beyond 1,000 waiting.
  file << "listener " << port << " 127.0.0.1\n"
       << "persistence false\n"
       << "max_queued_messages 0\n";
  if (tls) {
    make_certificates(folder, client_certificates);
    file << "cafile " << folder << "/ca.pem\ncertfile " << folder << "/server.pem\nkeyfile "
         << folder << "/server.key\n";
    if (client_certificates) file << "require_certificate true\n";
  }
  if (user) {
    const std::string passwords = folder + "/passwords";
    std::ofstream(passwords).close();
    chmod(passwords.c_str(), 0600);
    Process add({kMosquittoPasswd, "-b", passwords, user->name, user->password});
    if (add.wait(std::chrono::seconds(20)).status != 0) {
      throw std::runtime_error("mosquitto_passwd failed");
    }
    file << "allow_anonymous false\npassword_file " << passwords << "\n";
  } else {
    file << "allow_anonymous true\n";
  }
  file.close();
  start();
}

Broker::~Broker() {
  stop();
  for (const char* leaf :
       {"/mosquitto.conf", "/passwords", "/san.cnf", "/ca.key", "/ca.pem", "/ca.srl", "/server.key",
        "/server.csr", "/server.pem", "/client.key", "/client.csr", "/client.pem"}) {
    std::remove((folder + leaf).c_str());
  }
  rmdir(folder.c_str());
}

void Broker::start() {
  process = std::make_unique<Process>(std::vector<std::string>{kMosquitto, "-c", config});
  for (int i = 0; i < 200 && !accepts_connections(port); ++i) std::this_thread::sleep_for(kSlice);
}

void Broker::pause() {
  if (process) process->send_signal(SIGSTOP);
}

void Broker::resume() {
  if (process) process->send_signal(SIGCONT);
}

void Broker::stop() {
  if (!process) return;
  process->send_signal(SIGCONT);
  process->send_signal(SIGTERM);
  process->wait(std::chrono::seconds(10));
  process.reset();
}

namespace {

int started(Broker& broker) {
  broker.start();
  return broker.port;
}

}  // namespace

WatchedBroker::WatchedBroker(const std::string& filter) : subscriber(started(broker), filter) {}

Subscriber::Subscriber(int port, const std::string& topic_filter,
                       const std::optional<Broker::User>& user, const std::string& ca_file,
                       const std::string& certificate, const std::string& key)
    : filter(topic_filter) {
  mosquitto_lib_init();
  mosq = mosquitto_new(nullptr, true, this);
  if (user) mosquitto_username_pw_set(mosq, user->name.c_str(), user->password.c_str());
  if (!ca_file.empty()) {
    mosquitto_tls_set(mosq, ca_file.c_str(), nullptr,
                      certificate.empty() ? nullptr : certificate.c_str(),
                      key.empty() ? nullptr : key.c_str(), nullptr);
  }
  mosquitto_connect_callback_set(mosq, on_connect);
  mosquitto_message_callback_set(mosq, on_message);
  mosquitto_reconnect_delay_set(mosq, 1, 2, false);
  mosquitto_loop_start(mosq);
  mosquitto_connect_async(mosq, "127.0.0.1", port, 30);
}

Subscriber::~Subscriber() {
  mosquitto_disconnect(mosq);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
}

void Subscriber::on_connect(mosquitto* mosq, void* self, int rc) {
  auto& subscriber = *static_cast<Subscriber*>(self);
  if (rc != 0) return;
  mosquitto_subscribe(mosq, nullptr, subscriber.filter.c_str(), 1);
  const std::lock_guard<std::mutex> lock(subscriber.mutex);
  subscriber.is_connected = true;
  subscriber.changed.notify_all();
}

void Subscriber::on_message(mosquitto*, void* self, const mosquitto_message* message) {
  auto& subscriber = *static_cast<Subscriber*>(self);
  const std::lock_guard<std::mutex> lock(subscriber.mutex);
  subscriber.received.push_back({message->topic,
                                 std::string(static_cast<const char*>(message->payload),
                                             static_cast<std::size_t>(message->payloadlen)),
                                 message->retain});
  subscriber.changed.notify_all();
}

bool Subscriber::connected(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, timeout, [this] { return is_connected; });
}

bool Subscriber::wait_for(const std::function<bool(const std::vector<Message>&)>& accept,
                          std::chrono::milliseconds timeout,
                          const std::function<void()>& meanwhile) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (accept(received)) return true;
      changed.wait_for(lock, kSlice);
      if (accept(received)) return true;
    }
    if (meanwhile) meanwhile();
  }
  return false;
}

std::function<bool(const std::vector<Subscriber::Message>&)> count_on(const std::string& topic,
                                                                      std::size_t count) {
  return [topic, count](const std::vector<Subscriber::Message>& messages) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](auto& m) {
             return m.topic == topic;
           })) >= count;
  };
}

std::vector<Subscriber::Message> Subscriber::messages() {
  const std::lock_guard<std::mutex> lock(mutex);
  return received;
}

std::vector<std::string> Subscriber::payloads(const std::string& topic) {
  std::vector<std::string> found;
  for (const Message& message : messages()) {
    if (message.topic == topic) found.push_back(message.payload);
  }
  return found;
}

void Subscriber::publish(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                    1, retain);
}

std::optional<std::string> http_get(int port, const std::string& path) {
  const std::optional<HttpAnswer> answer = http_request(port, "GET", path);
  if (!answer || answer->status != 200) return std::nullopt;
  return answer->body;
}

}  // namespace kv::test
