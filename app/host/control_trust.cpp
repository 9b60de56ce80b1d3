/*
 * Decides whether a client may believe the socket at a path, in two steps around the connect.
 * trusted_socket() resolves the path and walks from its folder up to the root, checking owner and
 * mode at each level. untrusted_server() then compares the user behind the connected socket with
 * the folder owner found in the first step, so it needs that result. Any failed system call in
 * these checks counts as a refusal.
 */
#include "app/host/control_trust.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kv::app {
namespace {

// "user 65534 (nobody)", or the number alone when the system knows no name for it.
std::string user_text(uid_t uid) {
  std::string text = "user " + std::to_string(uid);
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    text += std::string(" (") + found->pw_name + ")";
  }
  return text;
}

// The folder that holds `path`, an absolute path without links, "." or "..".
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // "/run/a.sock" gives "/run" and "/a.sock" gives "/", so repeated calls reach "/" and the walk
  // ends there.
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<TrustedSocket> trusted_socket(const std::string& path, std::string& error) {
  char resolved[PATH_MAX];
  // Links are resolved before the walk; otherwise it would check the folders of the link and not
  // those of the socket. realpath() also fails when nothing exists at the path.
  if (realpath(path.c_str(), resolved) == nullptr) {
    error = std::strerror(errno);
    return std::nullopt;
  }
  TrustedSocket socket{resolved, 0};
  struct stat info {};
  std::string folder = folder_of(socket.path);
  for (bool own = true;; own = false, folder = folder_of(folder)) {
    if (lstat(folder.c_str(), &info) != 0) {
      error = "folder " + folder + ": " + std::strerror(errno);
      return std::nullopt;
    }
    // Only the first folder sets the owner. The test below cannot fail for that one and matters
    // from its parent upwards.
    if (own) socket.folder_owner = info.st_uid;
    if (info.st_uid != 0 && info.st_uid != socket.folder_owner) {
      error = "not trusted: the folder " + folder + " belongs to " + user_text(info.st_uid) +
              ", who could put another socket in its place";
      return std::nullopt;
    }
    // Mode 0775 is refused, while 1777 passes because of the sticky bit.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
      error = "not trusted: others than its owner may write to the folder " + folder + " (mode " +
              mode_text(info.st_mode) + ")";
      return std::nullopt;
    }
    if (folder == "/") return socket;
  }
}

std::optional<std::string> untrusted_server(int fd, const TrustedSocket& socket) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // On the connecting side, Linux reports the credentials that the server had when it called
  // listen().
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return std::string("cannot tell who serves it: ") + std::strerror(errno);
  }
  if (peer.uid == 0 || peer.uid == socket.folder_owner) return std::nullopt;
  return "not trusted: served by " + user_text(peer.uid) + ", not by the owner of its folder (" +
         user_text(socket.folder_owner) + ") or root";
}

}  // namespace kv::app
