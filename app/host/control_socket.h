#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::app {

// The poller's end of the control socket: a Unix stream socket, mode 0600, that only its
// owner (and root) may use; with a control group, mode 0660 in that group, whose members may
// use it too. The peer's credentials are checked as well (SO_PEERCRED, SO_PEERGROUPS). A user
// has at most 2 requests unfinished at a time, all users together 16: more are refused at once.
// Each connection carries one request line and gets one answer line. Nothing here ever waits:
// serve() takes what has arrived, so that a slow, silent or hostile client never holds up polling.
class ControlServer {
 public:
  // Creates the socket at `path`; a stale socket left there by a poller that died is
  // replaced, anything else is refused. `group` (a name or a number; empty: none) is the
  // group whose members may command too. Throws SetupError with one line.
  explicit ControlServer(std::string path, const std::string& group = "");
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Accepts and reads what is ready; each complete request line is answered with
  // `handle(line)`. A request that is too long, incomplete after a few seconds or from
  // another user gets an error answer.
  void serve(const std::function<std::string(const std::string& request)>& handle);

  // What serve() has to look at, to wait for it with poll().
  void add_descriptors(std::vector<pollfd>& descriptors) const;
  // Whether serve() has something to take now (a client, or more of a request): one poll()
  // that does not wait.
  bool has_request() const;

  const std::string& path() const { return socket_path; }

 private:
  struct Client {
    int fd;
    std::optional<uid_t> user;
    std::string received;
    std::chrono::steady_clock::time_point deadline;
  };

  void accept_clients();
  // False when the client is done with (answered or gone).
  bool read_from(Client& client,
                 const std::function<std::string(const std::string& request)>& handle);

  std::string socket_path;
  std::optional<gid_t> group;
  std::string refusal;  // what a peer that may not use it is told
  int listener = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<Client> clients;
};

// The control socket of the service's site `site` (kvhost@SITE.service): in the runtime
// folder that systemd makes for it, /run/kvhost/SITE/control.sock.
std::string site_control_socket(const std::string& site);

// The client's end: sends `request` (one line) to the poller at `path` and returns its answer
// line; nothing, with the reason in `error`, when there is none within `timeout`, or when the
// socket's place or its server is not to be believed (see control_trust.h).
std::optional<std::string> control_exchange(const std::string& path, const std::string& request,
                                            std::chrono::milliseconds timeout, std::string& error);

}  // namespace kv::app
