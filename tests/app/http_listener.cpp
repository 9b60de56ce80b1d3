/*
 * Gives tests an HTTP server on loopback with a canned answer, and a small client for the other
 * direction. The constructor binds the port and starts a thread that runs serve, which takes one
 * connection at a time and hands it to serve_connection; that parses each request, records it
 * under the mutex and answers it. The test's own thread looks at the record through requests and
 * wait_for. Every wait of the server thread also watches a pipe, and the destructor writes to it
 * to end the thread before it closes the descriptors. http_request and url_encoded share no state
 * with the listener.
 */
#include "tests/app/http_listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kv::test {
namespace {

// The length of one poll in readable and the pause between two looks in wait_for, which may
// therefore overrun its timeout by about this much.
constexpr int kSliceMs = 50;

// Header names are stored in lower case so that they are found however the client writes them. The
// parameter is an unsigned char because tolower is undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Waits until `fd` can be read or `stop_fd` is; false for a stop.
bool readable(int fd, int stop_fd) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, kSliceMs) < 0) return false;
    // The stop is looked at first, so it wins even if data is waiting too. A slice that passes
    // with neither goes round again: a silent client is waited for until the listener is stopped.
    if (fds[1].revents != 0) return false;
    if (fds[0].revents != 0) return true;
  }
}

// The phrase is for human readers, clients go by the number; a status not listed, 200 included,
// gets the general word.
const char* reason_of(int status) {
  switch (status) {
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 503:
      return "Service Unavailable";
    default:
      return "Answer";
  }
}

}  // namespace

namespace {

// `body` with the request's Authorization line quoted where it asks for it (see HttpListener).
std::string echoed(std::string body, const std::string& authorization) {
  // Three forms of the same line are built in one pass. For "Authorization: Basic a/b=" the JSON
  // form has a\/b= at the end, and the percent form is Authorization%3A%20Basic%20a%2Fb%3D.
  std::string line;
  std::string json;
  std::string percent;
  for (const char c : authorization) {
    line += c;
    if (c == '/' || c == '"' || c == '\\') json += '\\';
    json += c;
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' ||
                       c == '_' || c == '~';
    // Room for the percent sign, two digits and the closing zero.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
    percent += plain ? std::string(1, c) : std::string(hex);
  }
  for (const auto& [mark, text] :
       {std::pair<std::string, const std::string*>{"{authorization}", &line},
        {"{authorization_json}", &json},
        {"{authorization_percent}", &percent}}) {
    for (std::size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at)) {
      body.replace(at, mark.size(), *text);
      // The search goes on behind the inserted text, so a mark that the client itself sent is not
      // replaced again by the same pass, which could otherwise go on forever.
      at += text->size();
    }
  }
  return body;
}

}  // namespace

HttpListener::HttpListener(Mode listener_mode, int answer_status, std::string body, int port)
    : mode(listener_mode), status(answer_status), answer_body(std::move(body)) {
  listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The steps run in order and stop at the first that fails, a failed socket call included. Port 0
  // lets the system choose, and getsockname then reads back the port it chose.
  if (listen_fd < 0 ||
      bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd, 8) != 0 ||
      getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(stop_fds, O_CLOEXEC) != 0) {
    // The destructor does not run for an object whose constructor throws, so the socket has to be
    // closed here.
    if (listen_fd >= 0) close(listen_fd);
    throw std::runtime_error("cannot listen on loopback");
  }
  bound_port = ntohs(address.sin_port);
  // Started last, because serve uses the socket and the pipe at once. Clients may connect even
  // before it runs, as listen already queues them.
  thread = std::thread([this] { serve(); });
}

HttpListener::~HttpListener() {
  // Nobody reads this byte, so the pipe stays readable: a wait inside serve_connection ends first,
  // and then the one in serve ends as well.
  if (write(stop_fds[1], "x", 1) != 1) {
  }
  // The thread must be over before the descriptors it polls are closed.
  thread.join();
  close(listen_fd);
  close(stop_fds[0]);
  close(stop_fds[1]);
}

std::vector<HttpListener::Request> HttpListener::requests() {
  // The caller gets a copy made under the lock and can go through it while the server thread
  // records more.
  const std::lock_guard<std::mutex> lock(mutex);
  return received;
}

bool HttpListener::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The count is of all requests since the start, not of new ones, and it is checked at least once
  // even with a timeout of zero.
  while (requests().size() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
  }
  return true;
}

void HttpListener::serve() {
  std::vector<int> held;  // a stalled listener keeps what it took
  while (readable(listen_fd, stop_fds[0])) {
    const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (mode == Mode::stall) {
      // Neither read nor answered, but kept open: the client sees a server that hangs, not one
      // that closes the connection.
      held.push_back(fd);
      continue;
    }
    serve_connection(fd);
    close(fd);
  }
  for (const int fd : held) close(fd);
}

void HttpListener::serve_connection(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    // data may hold part of a request or more than one, so the loop reads on until the blank line
    // that ends the head is there.
    const std::size_t head_end = data.find("\r\n\r\n");
    if (head_end == std::string::npos) {
      if (!readable(fd, stop_fds[0])) return;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    Request request;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space = first.find(' ');
    request.method = first.substr(0, space);
    // For "POST /a/b HTTP/1.1" the spaces are at 4 and 9, so four characters from position 5 are
    // taken: /a/b.
    request.target = first.substr(space + 1, first.rfind(' ') - space - 1);
    while (line_end != std::string::npos && line_end < head.size()) {
      // line_end stands on the line break before the header, hence the 2 added to step over it.
      // The last header has no break after it, which ends the loop. If a name comes twice, the
      // later value stays.
      const std::size_t next = head.find("\r\n", line_end + 2);
      const std::string line = head.substr(
          line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        request.headers[lower(line.substr(0, colon))] = line.substr(value);
      }
      line_end = next;
    }
    const auto length = request.headers.count("content-length") > 0
                            ? std::stoul(request.headers["content-length"])
                            : 0ul;
    // The 4 is the blank line's "\r\n\r\n". Without a Content-Length the length is 0 and the body
    // is taken as empty.
    while (data.size() < head_end + 4 + length) {
      if (!readable(fd, stop_fds[0])) return;
      const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    request.body = data.substr(head_end + 4, length);
    // What is left is the beginning of the next request on the same connection.
    data.erase(0, head_end + 4 + length);
    // Must come before the request is moved away. The lookup adds the header if it is missing, so
    // such a request is recorded with an empty authorization.
    const std::string authorization = "Authorization: " + request.headers["authorization"];
    {
      const std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the answer goes out, so a client that has its answer finds its request in
      // the list.
      received.push_back(std::move(request));
    }
    const std::string body = mode == Mode::echo ? echoed(answer_body, authorization) : answer_body;
    const std::string answer =
        "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // With MSG_NOSIGNAL a client that has gone away makes send fail; SIGPIPE would by default end
    // the whole test process.
    if (send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
  }
}

std::optional<HttpAnswer> http_request(int port, const std::string& method,
                                       const std::string& target, const std::string& body,
                                       const std::string& headers) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // The limit holds for each read, not for the whole exchange. When it runs out the loop below
  // ends, and what has arrived so far is judged.
  timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  // HTTP/1.0 with Connection: close asks the server to close after its answer, so reading to the
  // end gives the whole of it. Extra headers must each end in a line break, because Content-Length
  // follows directly.
  const std::string request = method + " " + target +
                              " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Type: application/x-www-form-urlencoded\r\n" +
                              headers + "Content-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::string response;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    response.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  const std::size_t head_end = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  HttpAnswer answer;
  // atoi starts behind the first space and stops at the next: "HTTP/1.1 204 No Content" gives 204.
  answer.status = std::atoi(response.c_str() + response.find(' ') + 1);
  answer.head = response.substr(0, head_end);
  answer.body = response.substr(head_end + 4);
  return answer;
}

std::string url_encoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += c;
    } else {
      // Works byte by byte, so a character of several bytes in UTF-8 becomes several groups: C3 A9
      // turns into %C3%A9. A space becomes %20, not a plus sign.
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0xf];
    }
  }
  return encoded;
}

}  // namespace kv::test
