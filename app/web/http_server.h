#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/web/listen_address.h"

namespace kv::app {

// One request as the server read it whole: headers within the time limit, a bounded body.
struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // the target up to "?"
  std::string query;   // after "?", undecoded; empty without one
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::string peer;  // the client's address, without its port
  bool secure = false;

  // The value of the first header `name` (lower case), or empty.
  std::string_view header(std::string_view name) const;
};

// A stream of Server-Sent Events, kept by the server while the client stays: after the
// answer's headers it asks take() for what to send whenever its last write has gone and after
// each wake(). Both run on the server's thread only; what take() hands out is the only data a
// stream holds, so that a client that reads slowly or not at all costs one write at most.
class EventSource {
 public:
  virtual ~EventSource() = default;
  // Appends what is due now to `out`, nothing when nothing is.
  virtual void take(std::string& out) = 0;
  // The stream is over (say, its session has ended): asked before each write and at each tick
  // of the stream's timer; once true the connection is closed and nothing more is sent.
  virtual bool ended() { return false; }
  // What is written after a heartbeat without an event: a comment unless the source says
  // otherwise (an event that the page's script sees, so that it knows the stream is alive).
  virtual std::string heartbeat() const { return ": still here\n\n"; }
  // There is something to take.
  void wake() const {
    if (waker) waker();
  }

 private:
  friend class HttpServer;
  std::function<void()> waker;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The request showed a login: from now on its connection is one of those the server keeps
  // room for.
  bool logged_in = false;
  // When set: the headers are sent, then the events as they come, until either side closes or
  // the source has ended.
  std::shared_ptr<EventSource> events;
};

// The bounds every peer is held to, so that no client without a login can hold what a logged-in
// one needs.
struct ServerLimits {
  // From the first wait for a request to its last byte (headers and body), and for a TLS
  // handshake: an idle or slowly dripping client is closed after it.
  std::chrono::milliseconds request_time{5000};
  // For an answer to be given (a command that waits for its unit).
  std::chrono::milliseconds answer_time{30000};
  // For the whole of one answer, or one event, to be taken by the client: one that reads too
  // slowly, or not at all, is closed.
  std::chrono::milliseconds write_time{10000};
  // Open connections. A new one makes room by closing, in turn: the longest waiting for its
  // request of its own address once that address has `per_address`; the longest waiting, or
  // else the longest answered, of those without a login once they hold all but
  // `kept_for_logins` (at most half); the longest waiting of all at the cap. Otherwise it is
  // closed at once.
  std::size_t connections = 64;
  std::size_t per_address = 16;
  std::size_t kept_for_logins = 16;
  // Open event streams among them; one more is answered 503.
  std::size_t streams = 16;
  std::size_t header_bytes = 8 * 1024;
  std::size_t body_bytes = 16 * 1024;
  // A comment line on an event stream after this long without an event.
  std::chrono::milliseconds heartbeat{15000};
  // Events due within this time of a stream's last write go together in its next write.
  std::chrono::milliseconds event_spacing{250};
};

// Certificate chain and private key (PEM files) for HTTPS.
struct TlsFiles {
  std::string certificate;
  std::string key;
};

// An HTTP/1.1 server (Boost.Beast) on a thread of its own: it reads each request whole within
// the limits and hands it to the handler on that thread, which answers through `respond`, at
// once or later from any thread (a command answers once its unit has). The handler must be
// quick and must never wait on polling: it reads what the outputs last stored.
class HttpServer {
 public:
  // Answers a request, once; any thread. After the server has gone it does nothing.
  using Respond = std::function<void(HttpResponse)>;
  using Handler = std::function<void(const HttpRequest&, const Respond&)>;

  // Listens at once (HTTPS with `tls`); throws std::runtime_error naming the address, or the
  // file, when it cannot.
  HttpServer(const ListenAddress& address, Handler handler, ServerLimits limits = {},
             const TlsFiles* tls = nullptr);
  // Stops at once: open connections are closed, an answer under way is cut.
  ~HttpServer();
  // The same, keeping the object: work posted from now on is dropped, and the address is free
  // for another server. Idempotent.
  void stop();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port listened on (the one asked for, or the one given for port 0).
  std::uint16_t port() const;
  // Runs `work` on the server's thread, soon; from any thread.
  void post(std::function<void()> work);

 private:
  class Impl;
  std::unique_ptr<Impl> impl;
};

// A handler that answers at once.
template <class Answer>
HttpServer::Handler answering(Answer answer) {
  return
      [answer = std::move(answer)](const HttpRequest& request, const HttpServer::Respond& respond) {
        respond(answer(request));
      };
}

}  // namespace kv::app
