#include "app/web/http_server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "app/web/quiet_thread.h"

namespace kv::app {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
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

std::string_view view_of(beast::string_view text) {
  return {text.data(), text.size()};
}

std::string lower(std::string_view text) {
  std::string lowered(text);
  // The cast keeps bytes above 127 from reaching std::tolower as negative values, for which it is
  // not defined.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered;
}

HttpRequest request_of(const http::request<http::string_body>& message, const std::string& peer,
                       bool secure) {
  HttpRequest request;
  request.method = std::string(view_of(message.method_string()));
  const std::string_view target = view_of(message.target());
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message) {
    request.headers.emplace_back(lower(view_of(field.name_string())),
                                 std::string(view_of(field.value())));
  }
  request.body = message.body();
  request.peer = peer;
  request.secure = secure;
  return request;
}

// Carried by every answer, the server's own refusals included: nothing of kvhost's runs a
// script or a style from elsewhere, is framed, guessed at or tells where it was linked from.
constexpr std::pair<const char*, const char*> kSecurityHeaders[] = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
     "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
};

template <class Body>
void set_fields(http::response<Body>& message, const HttpResponse& response) {
  message.set(http::field::server, "kvhost");
  message.set(http::field::content_type, response.content_type);
  for (const auto& [name, value] : kSecurityHeaders) message.set(name, value);
  for (const auto& [name, value] : response.headers) message.insert(name, value);
}

HttpResponse plain(int status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

// What a connection is doing: one waiting for its request may be closed to make room.
enum class Phase { reading, answering, streaming };

// Where an answer given later goes: nowhere once the server has stopped.
struct Gate {
  std::mutex mutex;
  asio::io_context* io = nullptr;
};

}  // namespace

class HttpServer::Impl {
 public:
  Impl(const ListenAddress& address, Handler serve, ServerLimits bounds, const TlsFiles* tls);
  ~Impl();
  void stop();

  // What the server knows of each connection, whatever its stream.
  struct Connection {
    explicit Connection(std::string address) : peer(std::move(address)) {}
    virtual ~Connection() = default;
    virtual void close() = 0;
    const std::string peer;  // the client's address, without its port
    Phase phase = Phase::reading;
    Clock::time_point since = Clock::now();  // of the phase
    bool logged_in = false;                  // a request on it showed a login
  };
  template <class Stream>
  class Session;

  Handler handler;
  ServerLimits limits;
  std::list<Connection*> connections;  // on the server's thread only; outlives every one
  std::size_t streams = 0;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  std::optional<ssl::context> tls_context;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;

 private:
  void accept();
  // Whether a new connection from `peer` may be opened, once room has been made for it.
  bool make_room(const std::string& peer);
  // Closes the connection that has been longest in its phase among those `chosen`; false when
  // there is none.
  template <class Chosen>
  bool close_longest(Chosen chosen);
};

template <class Stream>
class HttpServer::Impl::Session : public Connection,
                                  public std::enable_shared_from_this<Session<Stream>> {
 public:
  template <class... Layers>
  Session(Impl& owner, std::string address, Layers&&... layers)
      : Connection(std::move(address)),
        server(owner),
        stream(std::forward<Layers>(layers)...),
        buffer(owner.limits.header_bytes),
        timer(owner.io),
        spacer(owner.io) {
    place = server.connections.insert(server.connections.end(), this);
  }
  ~Session() override {
    forget();
    if (source) --server.streams;
  }

  void start() {
    if constexpr (kSecure) {
      beast::get_lowest_layer(stream).expires_after(server.limits.request_time);
      stream.async_handshake(ssl::stream_base::server,
                             [self = this->shared_from_this()](beast::error_code error) {
                               if (error) return self->close();
                               self->read();
                             });
    } else {
      read();
    }
  }

  // Its handlers still to come end it; it no longer counts against the cap.
  void close() override {
    forget();
    beast::error_code ignored;
    timer.cancel();
    spacer.cancel();
    socket().shutdown(tcp::socket::shutdown_both, ignored);
    socket().close(ignored);
  }

 private:
  static constexpr bool kSecure = !std::is_same_v<Stream, beast::tcp_stream>;

  tcp::socket& socket() { return beast::get_lowest_layer(stream).socket(); }

  void read() {
    phase = Phase::reading;
    since = Clock::now();
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(server.limits.header_bytes));
    parser->body_limit(server.limits.body_bytes);
    beast::get_lowest_layer(stream).expires_after(server.limits.request_time);
    http::async_read(stream, buffer, *parser,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->on_read(error);
                     });
  }

  void on_read(beast::error_code error) {
    if (error == http::error::header_limit || error == http::error::body_limit) {
      keep_alive = false;
      version = 11;
      return answer(plain(error == http::error::header_limit ? 431 : 413, "request too large\n"));
    }
    if (error) return close();
    const http::request<http::string_body>& request = parser->get();
    keep_alive = request.keep_alive();
    version = request.version();
    // Only chunked, the one transfer coding of HTTP/1.1 that every peer knows: another one
    // leaves the body's length unknown (read as none, its bytes would pass for the next
    // request), so it is refused and the connection closed.
    const beast::string_view coding = request[http::field::transfer_encoding];
    if (!coding.empty() && !beast::iequals(coding, "chunked")) {
      keep_alive = false;
      return answer(plain(400, "transfer coding not understood: only chunked is taken\n"));
    }
    phase = Phase::answering;
    since = Clock::now();
    // The answer may come later: until then the timer keeps the session, and ends the wait.
    answered = false;
    timer.expires_after(server.limits.answer_time);
    timer.async_wait([self = this->shared_from_this()](beast::error_code waited) {
      if (!waited && !self->answered) self->answer(plain(504, "no answer in time\n"));
    });
    const std::weak_ptr<Session> weak = this->shared_from_this();
    const Respond respond = [gate = server.gate, weak](HttpResponse response) {
      const std::lock_guard<std::mutex> lock(gate->mutex);
      if (gate->io == nullptr) return;
      asio::post(*gate->io, [weak, response = std::move(response)]() mutable {
        if (const std::shared_ptr<Session> self = weak.lock()) self->answer(std::move(response));
      });
    };
    try {
      server.handler(request_of(request, peer, kSecure), respond);
    } catch (const std::exception&) {
      answer(plain(500, "internal error\n"));
    }
  }

  void answer(HttpResponse&& response) {
    if (answered) return;
    answered = true;
    timer.cancel();
    parser.reset();
    if (response.logged_in) logged_in = true;
    since = Clock::now();
    if (response.events) {
      if (server.streams >= server.limits.streams) {
        return answer_again(plain(503, "too many open event streams\n"));
      }
      return stream_events(std::move(response));
    }
    auto message = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(response.status), version);
    set_fields(*message, response);
    message->body() = std::move(response.body);
    message->keep_alive(keep_alive);
    message->prepare_payload();
    beast::get_lowest_layer(stream).expires_after(server.limits.write_time);
    http::async_write(
        stream, *message,
        [self = this->shared_from_this(), message](beast::error_code error, std::size_t) {
          const bool again = !error && message->keep_alive();
          message->body().clear();
          message->body().shrink_to_fit();
          if (!again) return self->close();
          self->read();
        });
  }

  void answer_again(HttpResponse&& response) {
    answered = false;
    response.events.reset();
    answer(std::move(response));
  }

  // The headers, then whatever the source hands out, until either side closes.
  void stream_events(HttpResponse&& response) {
    phase = Phase::streaming;
    ++server.streams;
    source = std::move(response.events);
    const std::weak_ptr<Session> weak = this->shared_from_this();
    source->waker = [weak] {
      if (const std::shared_ptr<Session> self = weak.lock()) self->pump();
    };
    auto head = std::make_shared<http::response<http::empty_body>>(
        static_cast<http::status>(response.status), version);
    set_fields(*head, response);
    head->set(http::field::cache_control, "no-store");
    head->keep_alive(false);  // the stream ends with the connection
    beast::get_lowest_layer(stream).expires_after(server.limits.write_time);
    http::async_write(
        stream, *head,
        [self = this->shared_from_this(), head](beast::error_code error, std::size_t) {
          if (error) return self->close();
          // From here on the stream's own deadline bounds each event's write.
          beast::get_lowest_layer(self->stream).expires_never();
          self->watch_for_close();
          self->writing = false;
          self->last_write = Clock::now();
          self->tick();
          self->pump();
        });
    writing = true;
  }

  // A client that goes is seen at once, not at the next event.
  void watch_for_close() {
    stream.async_read_some(asio::buffer(discard),
                           [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (error) return self->close();
                             self->watch_for_close();
                           });
  }

  void pump() {
    if (writing || spacing || !source || !socket().is_open()) return;
    if (source->ended()) return close();
    // Events that come closer together than the spacing go in one write.
    const Clock::duration quiet = Clock::now() - last_write;
    if (quiet < server.limits.event_spacing) {
      spacing = true;
      spacer.expires_after(server.limits.event_spacing - quiet);
      spacer.async_wait([self = this->shared_from_this()](beast::error_code waited) {
        self->spacing = false;
        if (!waited) self->pump();
      });
      return;
    }
    pending.clear();
    source->take(pending);
    if (!pending.empty()) write_pending();
  }

  void write_pending() {
    writing = true;
    write_started = Clock::now();
    asio::async_write(stream, asio::buffer(pending),
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                        self->writing = false;
                        self->last_write = Clock::now();
                        if (error) return self->close();
                        self->pump();
                      });
  }

  // One timer per stream, not one per event: a client that has not taken an event within the
  // write time is closed; a stream with nothing to say for a heartbeat says so.
  void tick() {
    const auto every = std::min(server.limits.heartbeat, server.limits.write_time) / 3;
    timer.expires_after(every);
    timer.async_wait([self = this->shared_from_this()](beast::error_code waited) {
      if (waited) return;
      const Clock::time_point now = Clock::now();
      if (!self->writing && self->source->ended()) return self->close();
      if (self->writing) {
        if (now - self->write_started > self->server.limits.write_time) return self->close();
      } else if (now - self->last_write >= self->server.limits.heartbeat) {
        self->pending = self->source->heartbeat();
        self->write_pending();
      }
      self->tick();
    });
  }

  void forget() {
    if (listed) server.connections.erase(place);
    listed = false;
  }

  Impl& server;
  Stream stream;
  beast::flat_buffer buffer;
  asio::steady_timer timer;
  std::optional<http::request_parser<http::string_body>> parser;
  bool keep_alive = false;
  unsigned version = 11;
  bool answered = false;
  std::shared_ptr<EventSource> source;
  std::string pending;  // the event text being written
  bool writing = false;
  asio::steady_timer spacer;
  bool spacing = false;
  Clock::time_point write_started;
  Clock::time_point last_write;
  char discard[256];
  std::list<Connection*>::iterator place;
  bool listed = true;
};

HttpServer::Impl::Impl(const ListenAddress& address, Handler serve, ServerLimits bounds,
                       const TlsFiles* tls)
    : handler(std::move(serve)), limits(bounds) {
  if (tls != nullptr) {
    tls_context.emplace(ssl::context::tls_server);
    tls_context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    // A key with a pass phrase fails here rather than asking for one on a terminal.
    tls_context->set_password_callback(
        [](std::size_t, ssl::context::password_purpose) { return std::string(); });
    beast::error_code error;
    tls_context->use_certificate_chain_file(tls->certificate, error);
    if (error) {
      throw std::runtime_error("cannot use the certificate " + tls->certificate + ": " +
                               lower(error.message()));
    }
    tls_context->use_private_key_file(tls->key, ssl::context::pem, error);
    if (error) {
      throw std::runtime_error("cannot use the key " + tls->key + ": " + lower(error.message()));
    }
  }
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
  if (!error) acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  // [::] is both families' every address, as an operator means it; another IPv6 address is
  // that address alone. A system that refuses both on one socket keeps IPv6 only.
  if (!error && ip.is_v6()) {
    beast::error_code ignored;
    acceptor.set_option(asio::ip::v6_only(!ip.is_unspecified()), ignored);
  }
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) port = acceptor.local_endpoint(error).port();
  if (error) {
    throw std::runtime_error("cannot listen on " + address.text() + ": " + lower(error.message()));
  }
  gate->io = &io;
  accept();
  thread = quiet_thread("kvhost-http", [this] { io.run(); });
}

HttpServer::Impl::~Impl() {
  stop();
}

void HttpServer::Impl::stop() {
  {
    const std::lock_guard<std::mutex> lock(gate->mutex);
    gate->io = nullptr;
  }
  io.stop();
  if (thread.joinable()) thread.join();
  // The address is free for another server at once, while this object stays.
  beast::error_code ignored;
  acceptor.close(ignored);
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (error == asio::error::operation_aborted) return;
    beast::error_code unknown;
    const tcp::endpoint remote = socket.remote_endpoint(unknown);
    std::string peer = unknown ? std::string() : remote.address().to_string();
    if (!error && !unknown && make_room(peer)) {
      if (tls_context) {
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            *this, std::move(peer), std::move(socket), *tls_context)
            ->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, std::move(peer), std::move(socket))
            ->start();
      }
    }
    accept();
  });
}

template <class Chosen>
bool HttpServer::Impl::close_longest(Chosen chosen) {
  Connection* longest = nullptr;
  for (Connection* connection : connections) {
    if (chosen(*connection) && (!longest || connection->since < longest->since)) {
      longest = connection;
    }
  }
  if (longest) longest->close();
  return longest != nullptr;
}

bool HttpServer::Impl::make_room(const std::string& peer) {
  const auto waiting = [](const Connection& connection) {
    return connection.phase == Phase::reading;
  };
  const auto count = [this](auto chosen) {
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [&](const Connection* c) { return chosen(*c); }));
  };
  // An address that holds its share makes room from its own, or waits.
  if (count([&](const Connection& c) { return c.peer == peer; }) >= limits.per_address &&
      !close_longest([&](const Connection& c) { return c.peer == peer && waiting(c); })) {
    return false;
  }
  // Whoever shows no login shares what is not kept for those who do: a client that reads
  // nothing of its answers is closed for a newcomer.
  const std::size_t shared =
      limits.connections - std::min(limits.connections / 2, limits.kept_for_logins);
  if (count([](const Connection& c) { return !c.logged_in; }) >= shared &&
      !close_longest([&](const Connection& c) { return !c.logged_in && waiting(c); }) &&
      !close_longest(
          [](const Connection& c) { return !c.logged_in && c.phase == Phase::answering; })) {
    return false;
  }
  if (connections.size() >= limits.connections && !close_longest(waiting)) return false;
  return true;
}

HttpServer::HttpServer(const ListenAddress& address, Handler handler, ServerLimits limits,
                       const TlsFiles* tls)
    : impl(std::make_unique<Impl>(address, std::move(handler), limits, tls)) {}

// Defined where Impl is complete, as unique_ptr needs to delete it.
HttpServer::~HttpServer() = default;

void HttpServer::stop() {
  impl->stop();
}

std::uint16_t HttpServer::port() const {
  return impl->port;
}

void HttpServer::post(std::function<void()> work) {
  asio::post(impl->io, std::move(work));
}

}  // namespace kv::app
