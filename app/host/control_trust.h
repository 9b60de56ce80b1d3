#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kv::app {

// Whom the client of a control socket believes. Anyone who can put a socket at its path can
// pretend to be the poller and answer "confirmed" for a command that reached no unit, so:
// - every folder from the socket's up to / may be written only by its owner, unless it has
//   the sticky bit (as /tmp has: nobody can then remove or rename another's socket), and
//   belongs to root or to the owner of the socket's folder;
// - the server (the user that listens, from SO_PEERCRED) is the owner of the socket's folder
//   or root.
// A poller's own folder (/run/kvhost/SITE, or one made with mkdir -m 700) passes; a socket
// put straight into /tmp passes only when root serves it.
struct TrustedSocket {
  std::string path;  // with every link resolved: the path to connect to
  uid_t folder_owner = 0;
};

// Where to connect for the socket at `path`, or nothing with the reason in `error`.
std::optional<TrustedSocket> trusted_socket(const std::string& path, std::string& error);

// Why the server on the connected socket `fd` is not to be believed, or nothing.
std::optional<std::string> untrusted_server(int fd, const TrustedSocket& socket);

}  // namespace kv::app
