#include "app/host/control_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/base/setup_error.h"
#include "app/base/site_name.h"
#include "app/base/text_checks.h"
#include "app/host/control_protocol.h"
#include "app/host/control_trust.h"
#include "app/host/stop_signal.h"

namespace kv::app {
namespace {

// Requests that may be unfinished at once: in all, and of one user, so that a user who holds
// many connections open without finishing a request never keeps another's command waiting.
constexpr std::size_t kMaxClients = 16;
constexpr std::size_t kMaxClientsOfOneUser = 2;
constexpr auto kRequestTime = std::chrono::seconds(5);
constexpr std::size_t kListenQueue = 16;

std::optional<sockaddr_un> address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating zero needs a place too: sun_path has 108 bytes on Linux, so 107 are left for
  // the path. A longer path is refused, as a shortened one would name another file.
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

int connect_to(const sockaddr_un& address, int flags) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may change errno, and the callers read it after a failure: the constructor tells a
    // stale socket by it, and control_exchange() reports it.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Writes without waiting: an answer is small and the client waits for it; one that does not
// read loses it.
void send_line(int fd, const std::string& line) {
  const std::string bytes = line + "\n";
  [[maybe_unused]] const ssize_t sent =
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void refuse(int fd, const std::string& why) {
  send_line(fd, answer_line({std::nullopt, why}));
  ::close(fd);
}

// The group named `name`, or given by its number as chown takes it; nothing when the system
// knows no such group.
std::optional<gid_t> group_of(const std::string& name) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->gr_gid;
  }
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<gid_t>(std::stoul(name));
}

// The Groups line of /proc/PID/status: the peer's supplementary groups where the kernel
// (before 4.13) or an emulator cannot hand them over with the connection.
std::optional<std::vector<gid_t>> groups_of_process(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Groups:", 0) != 0) continue;
    std::istringstream numbers(line.substr(7));
    std::vector<gid_t> groups;
    for (unsigned long number = 0; numbers >> number;) groups.push_back(static_cast<gid_t>(number));
    return groups;
  }
  return std::nullopt;
}

// The peer's supplementary groups as the kernel took them when it connected (SO_PEERGROUPS):
// the process's own, not the user database's, and no process to look up that may have gone
// and left its number to another. Nothing when they cannot be told.
std::optional<std::vector<gid_t>> peer_groups(int fd, pid_t pid) {
  std::vector<gid_t> groups(64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
      groups.resize(length / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE || length <= groups.size() * sizeof(gid_t)) break;
    groups.resize(length / sizeof(gid_t) + 1);
  }
  return groups_of_process(pid);
}

// The peer's user, or nothing when it cannot be told.
std::optional<uid_t> peer_user(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return std::nullopt;
  return peer.uid;
}

// The poller's own user, root, or a member of the control group (as its effective or a
// supplementary group). Root is let in: it may read the settings file, stop the poller and
// open the line itself, so refusing it protects nothing and only makes `sudo` fail.
bool admitted(int fd, const std::optional<gid_t>& group) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  if (peer.uid == geteuid() || peer.uid == 0) return true;
  if (!group) return false;
  if (peer.gid == *group) return true;
  const std::optional<std::vector<gid_t>> groups = peer_groups(fd, peer.pid);
  return groups && std::find(groups->begin(), groups->end(), *group) != groups->end();
}

// The name of the user running this, or its number.
std::string own_user_name() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(geteuid());
}

// The name of group `gid`, or its number.
std::string group_name_of(gid_t gid) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

// The site whose service's socket `path` is, or nothing.
std::optional<std::string> site_of(const std::string& path) {
  const std::string before = site_control_socket("");
  const std::string head = before.substr(0, before.find("/control.sock"));
  const std::string tail = "/control.sock";
  if (path.size() <= head.size() + tail.size() || path.rfind(head, 0) != 0 ||
      path.compare(path.size() - tail.size(), tail.size(), tail) != 0) {
    return std::nullopt;
  }
  const std::string site = path.substr(head.size(), path.size() - head.size() - tail.size());
  if (invalid_site(site)) return std::nullopt;
  return site;
}

// Why the socket at `path` cannot be reached (`error`, an errno), and what to do about it.
std::string unreachable(const std::string& path, int error) {
  const std::optional<std::string> site = site_of(path);
  const std::string reason = std::strerror(error);
  if (error == ENOENT || error == ECONNREFUSED) {
    if (site) {
      return reason + ": the service of site " + *site + " is not running; start it with " +
             "systemctl start kvhost@" + *site + " (systemctl status kvhost@" + *site +
             " says why it stopped)";
    }
    return reason + ": no poller listens there; start one with kvhost poll --control " + path;
  }
  if (error == EACCES) {
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 && stat(folder.c_str(), &info) != 0) return reason;
    const std::string group_name = group_name_of(info.st_gid);
    return reason + ": only the members of group " + group_name + " may use it; as root: adduser " +
           own_user_name() + " " + group_name + ", then log in again";
  }
  return reason;
}

}  // namespace

ControlServer::ControlServer(std::string path, const std::string& group_name)
    : socket_path(std::move(path)),
      refusal("refused: only the owner of the control socket may use it") {
  if (has_control_character(socket_path)) {
    throw SetupError("the control socket's path holds a control character: give one without");
  }
  const std::string where = "control socket " + socket_path + ": ";
  const std::optional<sockaddr_un> address = address_of(socket_path);
  if (!address) throw SetupError(where + "the path must be 1 to 107 bytes");
  if (!group_name.empty()) {
    group = group_of(group_name);
    if (!group) throw SetupError("control group " + group_name + ": no such group");
    refusal = "refused: only the owner of the control socket and the members of group " +
              group_name + " may use it";
  }

  struct stat existing {};
  if (lstat(socket_path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) throw SetupError(where + "exists and is not a socket");
    const int alive = connect_to(*address, 0);
    if (alive >= 0) {
      ::close(alive);
      throw SetupError(where + "another poller listens on it");
    }
    if (errno != ECONNREFUSED) throw SetupError(where + "exists: " + std::strerror(errno));
    ::unlink(socket_path.c_str());  // stale: its poller is gone
  }

  listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) throw SetupError(where + std::strerror(errno));
  // Created with mode 0600 from the start: no moment in which another user could connect.
  const mode_t previous = umask(0177);
  const int bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int bind_error = errno;
  umask(previous);
  if (bound != 0 || ::listen(listener, static_cast<int>(kListenQueue)) != 0) {
    const int error = bound != 0 ? bind_error : errno;
    ::close(listener);
    listener = -1;
    throw SetupError(where + std::strerror(error));
  }
  // Handed to the group only once it is the group's: 0600 until then.
  if (group && (::chown(socket_path.c_str(), static_cast<uid_t>(-1), *group) != 0 ||
                ::chmod(socket_path.c_str(), 0660) != 0)) {
    const int error = errno;
    ::close(listener);
    listener = -1;
    ::unlink(socket_path.c_str());
    throw SetupError(where + "cannot hand it to group " + group_name + ": " + std::strerror(error) +
                     " (the poller must be a member of it)");
  }
  struct stat created {};
  if (stat(socket_path.c_str(), &created) == 0) {
    device = created.st_dev;
    inode = created.st_ino;
  }
}

ControlServer::~ControlServer() {
  for (const Client& client : clients) ::close(client.fd);
  if (listener >= 0) ::close(listener);
  // Only our own socket: not one that someone put in its place meanwhile.
  struct stat now {};
  if (stat(socket_path.c_str(), &now) == 0 && now.st_dev == device && now.st_ino == inode) {
    ::unlink(socket_path.c_str());
  }
}

// The listener is always looked at: connections beyond the bounds are answered at once rather
// than left in the queue, where they would keep others' connections behind them.
void ControlServer::add_descriptors(std::vector<pollfd>& descriptors) const {
  descriptors.push_back({listener, POLLIN, 0});
  for (const Client& client : clients) descriptors.push_back({client.fd, POLLIN, 0});
}

bool ControlServer::has_request() const {
  pollfd descriptors[kMaxClients + 1];
  nfds_t count = 0;
  descriptors[count++] = {listener, POLLIN, 0};
  for (const Client& client : clients) descriptors[count++] = {client.fd, POLLIN, 0};
  return ::poll(descriptors, count, 0) > 0;
}

void ControlServer::accept_clients() {
  // Bounded: what arrives while this runs waits for the next call.
  for (std::size_t taken = 0; taken < kMaxClients + kListenQueue; ++taken) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // nothing more waiting (or a transient error: the next call tries again)
    }
    if (!admitted(fd, group)) {
      refuse(fd, refusal);
      continue;
    }
    const std::optional<uid_t> user = peer_user(fd);
    const auto of_user = std::count_if(clients.begin(), clients.end(),
                                       [&](const Client& client) { return client.user == user; });
    if (static_cast<std::size_t>(of_user) >= kMaxClientsOfOneUser) {
      refuse(fd, "refused: this user has " + std::to_string(of_user) +
                     " requests unfinished; finish them first");
      continue;
    }
    if (clients.size() >= kMaxClients) {
      refuse(fd, "refused: " + std::to_string(clients.size()) +
                     " requests are unfinished; try again in a few seconds");
      continue;
    }
    clients.push_back({fd, user, {}, std::chrono::steady_clock::now() + kRequestTime});
  }
}

bool ControlServer::read_from(Client& client,
                              const std::function<std::string(const std::string&)>& handle) {
  char buffer[4096];
  bool ended = false;
  for (;;) {
    const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero means that the client has finished sending, and EAGAIN only that nothing more is here
      // yet. Other errors count as an end too.
      ended = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    client.received.append(buffer, static_cast<std::size_t>(got));
    // Checked after each piece is appended, so at most one buffer of 4096 bytes is held beyond the
    // limit. It comes before the search for a newline: a line that is complete but too long is
    // refused as well.
    if (client.received.size() > kMaxControlRequest) {
      refuse(client.fd, "refused: a request is at most 65536 bytes");
      return false;
    }
    if (client.received.find('\n') != std::string::npos) break;
  }
  const std::size_t end = client.received.find('\n');
  if (end == std::string::npos && !ended) {
    // An unfinished line stays in `received` for the next call. The deadline was set at accept and
    // is not moved by new bytes, so sending one byte at a time gains no time.
    if (std::chrono::steady_clock::now() < client.deadline) return true;
    refuse(client.fd, "refused: the request did not arrive in time");
    return false;
  }
  // A connection closed without a byte gets no answer. The constructor's trial connection looks
  // like this to a poller that is alive.
  if (end == std::string::npos && client.received.empty()) {
    ::close(client.fd);
    return false;
  }
  // If input ended without a newline, `end` is npos and substr() takes all that came as the
  // request. Anything after the first newline is dropped.
  send_line(client.fd, handle(client.received.substr(0, end)));
  ::close(client.fd);
  return false;
}

void ControlServer::serve(const std::function<std::string(const std::string&)>& handle) {
  accept_clients();
  // Each client at most once per call; requests that arrive meanwhile wait for the next call.
  std::vector<Client> waiting;
  // The list is emptied first and only clients that are still unfinished are put back, so nothing
  // is erased from a vector while it is being walked.
  waiting.swap(clients);
  for (Client& client : waiting) {
    if (read_from(client, handle)) clients.push_back(std::move(client));
  }
}

std::string site_control_socket(const std::string& site) {
  return "/run/kvhost/" + site + "/control.sock";
}

std::optional<std::string> control_exchange(const std::string& path, const std::string& request,
                                            std::chrono::milliseconds timeout, std::string& error) {
  if (has_control_character(path)) {
    error = "the control socket's path holds a control character: give one without";
    return std::nullopt;
  }
  const std::string where = "control socket " + path + ": ";
  struct stat reachable {};
  if (stat(path.c_str(), &reachable) != 0) {
    error = where + unreachable(path, errno);
    return std::nullopt;
  }
  const std::optional<TrustedSocket> trusted = trusted_socket(path, error);
  if (!trusted) {
    error = where + error;
    return std::nullopt;
  }
  const std::optional<sockaddr_un> address = address_of(trusted->path);
  if (!address) {
    error = where + "the path must be 1 to 107 bytes";
    return std::nullopt;
  }
  const int fd = connect_to(*address, 0);
  if (fd < 0) {
    error = where + unreachable(path, errno);
    return std::nullopt;
  }
  // Before the request: nothing of it goes to a server that may be a pretender.
  if (std::optional<std::string> refused = untrusted_server(fd, *trusted)) {
    ::close(fd);
    error = where + *refused;
    return std::nullopt;
  }
  const std::string bytes = request + "\n";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  // The answer comes once the command has been performed: wait for it, within bounds.
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      error = where + "no answer within " + std::to_string(timeout.count() / 1000) + " s";
      break;
    }
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (stop_requested()) {
      error = where + "interrupted before the answer came";
      break;
    }
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || answer.size() > kMaxControlRequest) {
      error = where + "the poller closed the connection without an answer";
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = answer.find('\n');
    if (end != std::string::npos) {
      ::close(fd);
      return answer.substr(0, end);
    }
  }
  ::close(fd);
  return std::nullopt;
}

}  // namespace kv::app
