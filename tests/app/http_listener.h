#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// A small HTTP/1.1 server on 127.0.0.1 at a free port, on a thread of its own, one connection
// at a time (kept open between requests, as a client does): it keeps every request and
// answers each with `status` and `body`, or, stalled, takes connections and never answers.
// Echoing, it quotes the request's head in `body` as servers do in their errors: "{head}"
// becomes the head on one line, "{head_json}" the same as a JSON string writes it ("\/"),
// "{head_percent}" the same percent-encoded.
class HttpListener {
 public:
  struct Request {
    std::string method;
    std::string target;                          // the path and the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  enum class Mode { answer, stall, echo };

  explicit HttpListener(Mode mode = Mode::answer, int status = 204, std::string body = "",
                        int port = 0);
  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  int port() const { return bound_port; }
  std::vector<Request> requests();
  // Waits until `count` requests have come; false after `timeout`.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void serve();
  void serve_connection(int fd);

  const Mode mode;
  const int status;
  const std::string answer_body;
  int listen_fd = -1;
  int stop_fds[2] = {-1, -1};
  int bound_port = 0;
  std::mutex mutex;
  std::vector<Request> received;
  std::thread thread;
};

// The HTTP answer to a request of `method` for `target` at 127.0.0.1:PORT (with `headers`,
// each line ending in CRLF): its status, header lines and body, or nothing when none came
// within 10 s.
struct HttpAnswer {
  int status = 0;
  std::string head;  // the status line and the header lines
  std::string body;
};
std::optional<HttpAnswer> http_request(int port, const std::string& method,
                                       const std::string& target, const std::string& body = "",
                                       const std::string& headers = "");

// `text` %-encoded for a query parameter.
std::string url_encoded(const std::string& text);

}  // namespace kv::test
