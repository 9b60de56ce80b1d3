/*
 * Runs an HTTP/1.1 server on one thread, where a Connection alternates between reading a request
 * and writing its answer until the client, a limit or an error ends it. A Connection is kept alive
 * by the shared pointer in its pending handler; the list in Impl holds bare pointers, for counting
 * and for choosing which to close. Requests are handled on that same thread, so nothing here takes
 * a lock and a slow handler holds up every connection. The constructor listens and queues the
 * first accept before the thread starts, and the destructor joins the thread before any member
 * goes.
 */
#include "app/web/http_server.h"

#include <signal.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <list>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kv::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The result points into `headers`, so it lasts only as long as the request; an absent header and
// an empty one look the same.
std::string_view HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

namespace {

std::string_view view_of(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  // The cast keeps bytes above 127 from reaching std::tolower as negative values, for which it is
  // not defined.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

HttpRequest request_of(const http::request<http::string_body>& message, const std::string& peer) {
  HttpRequest request;
  request.method = std::string(view_of(message.method_string()));
  const std::string_view target = view_of(message.target());
  const std::size_t question = target.find('?');
  // "/a?b=1" gives the path "/a" and the query "b=1"; without a "?" substr takes the whole target.
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message) {
    request.headers.emplace_back(lower(view_of(field.name_string())),
                                 std::string(view_of(field.value())));
  }
  request.body = message.body();
  request.peer = peer;
  return request;
}

http::response<http::string_body> message_of(HttpResponse&& response, unsigned version,
                                             bool keep_alive) {
  http::response<http::string_body> message{static_cast<http::status>(response.status), version};
  message.set(http::field::server, "kvhost");
  message.set(http::field::content_type, response.content_type);
  // insert keeps fields of one name side by side, as several Set-Cookie need; set would replace
  // the earlier one.
  for (auto& [name, value] : response.headers) message.insert(name, value);
  message.body() = std::move(response.body);
  message.keep_alive(keep_alive);
  // Sets Content-Length from the body, so the body must already be in place.
  message.prepare_payload();
  return message;
}

HttpResponse plain(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// What a connection is doing: one waiting for its request may be closed to make room.
enum class Phase { reading, answering };

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const ListenAddress& address, Handler serve, ServerLimits bounds);
  ~Impl();

  class Connection;

  Handler handler;
  ServerLimits limits;
  // Declared before io because destroying io drops the pending handlers and with them the last
  // Connections, whose destructors still erase themselves from this list.
  std::list<Connection*> connections;  // on the server's thread only; outlives every one
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

 private:
  void accept();
  void make_room();
};

class HttpServer::Impl::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Impl& owner, tcp::socket socket)
      : server(owner), stream(std::move(socket)), buffer(owner.limits.header_bytes) {
    // The client may already be gone, and then `peer` stays empty.
    beast::error_code ignored;
    const tcp::endpoint remote = stream.socket().remote_endpoint(ignored);
    peer = ignored ? std::string() : remote.address().to_string();
    place = server.connections.insert(server.connections.end(), this);
  }
  ~Connection() { forget(); }

  void start() { read(); }
  // Its handlers still to come end it; it no longer counts against the cap.
  void close() {
    // The aborted read or write comes back with an error and calls close again; `listed` is false
    // by then, so the list is left alone.
    forget();
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }
  Phase phase = Phase::reading;
  Clock::time_point since = Clock::now();

 private:
  void read() {
    phase = Phase::reading;
    since = Clock::now();
    // A parser takes one message only, so each request gets a new one. The buffer stays, since it
    // may already hold the start of the next request.
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(server.limits.header_bytes));
    parser->body_limit(server.limits.body_bytes);
    // Set once per request and not moved on as bytes arrive.
    stream.expires_after(server.limits.request_time);
    http::async_read(stream, buffer, *parser,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->on_read(error);
                     });
  }

  void on_read(beast::error_code error) {
    if (error == http::error::header_limit || error == http::error::body_limit) {
      // The rest of a refused request is unread, so the next one could not be found in the stream;
      // the connection ends after this answer.
      return answer(plain(error == http::error::header_limit ? 431 : 413, "request too large\n"),
                    false);
    }
    if (error == http::error::end_of_stream || error) return close();
    const http::request<http::string_body>& request = parser->get();
    HttpResponse response;
    try {
      response = server.handler(request_of(request, peer));
    } catch (const std::exception&) {
      response = plain(500, "internal error\n");
    }
    // `request` lives in the parser, which answer resets, so what is still needed from it goes
    // along by value.
    answer(std::move(response), request.keep_alive(), request.version());
  }

  void answer(HttpResponse&& response, bool keep_alive, unsigned version = 11) {
    phase = Phase::answering;
    // A member and not a local, because async_write needs the message in place until on_written.
    message.emplace(message_of(std::move(response), version, keep_alive));
    parser.reset();
    stream.expires_after(server.limits.answer_time);
    http::async_write(stream, *message,
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        self->on_written(error);
                      });
  }

  void on_written(beast::error_code error) {
    const bool again = !error && message->keep_alive();
    message.reset();  // the answer's memory goes back at once
    if (!again) return close();
    read();
  }

  void forget() {
    if (listed) server.connections.erase(place);
    listed = false;
  }

  Impl& server;
  beast::tcp_stream stream;
  beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::optional<http::response<http::string_body>> message;
  std::string peer;
  std::list<Connection*>::iterator place;
  bool listed = true;
};

HttpServer::Impl::Impl(const ListenAddress& address, Handler serve, ServerLimits bounds)
    : handler(std::move(serve)), limits(bounds) {
  beast::error_code error;
  asio::ip::address ip = asio::ip::make_address(address.host, error);
  if (error) {
    // A name rather than an address: its first address.
    tcp::resolver resolver(io);
    const auto found =
        resolver.resolve(address.host, std::to_string(address.port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (!error && found.empty()) error = asio::error::host_not_found;
    if (!error) ip = found.begin()->endpoint().address();
  }
  const tcp::endpoint endpoint(ip, address.port);
  // Each step runs only while `error` is clear, so the first failure is the one thrown below.
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  // An IPv6 listener then leaves the same port free for IPv4.
  if (!error && ip.is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  // Asked of the socket, since for port 0 the system picks the number.
  if (!error) port = acceptor.local_endpoint(error).port();
  if (error)
    throw std::runtime_error("cannot listen on " + address.text() + ": " + lower(error.message()));
  // Queued before the thread starts, because run() returns at once when it has no work.
  accept();
  // The stop signals stay with the program's own threads, whose waits they end.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  // A new thread inherits its creator's mask, so the signals are blocked just while it is made and
  // the caller's mask is then put back.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  thread = std::thread([this] { io.run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

HttpServer::Impl::~Impl() {
  io.stop();
  thread.join();
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    if (!error) {
      make_room();
      // When every connection is answering, make_room closes none; the new socket is then closed
      // as it goes out of scope.
      if (connections.size() < limits.connections) {
        std::make_shared<Connection>(*this, std::move(socket))->start();
      }
    }
    accept();
  });
}

// At the cap, the connection that has waited longest for its request is closed.
void HttpServer::Impl::make_room() {
  if (connections.size() < limits.connections) return;
  Connection* oldest = nullptr;
  for (Connection* connection : connections) {
    if (connection->phase == Phase::reading && (!oldest || connection->since < oldest->since)) {
      oldest = connection;
    }
  }
  // Closed after the loop, because close erases the entry from the list being walked.
  if (oldest) oldest->close();
}

HttpServer::HttpServer(const ListenAddress& address, Handler handler, ServerLimits limits)
    : impl(std::make_unique<Impl>(address, std::move(handler), limits)) {}

// Defined where Impl is complete, as unique_ptr needs to delete it.
HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const {
  return impl->port;
}

}  // namespace kv::app
