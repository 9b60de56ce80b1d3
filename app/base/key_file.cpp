#include "app/base/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/base/setup_error.h"

namespace kv::app {
namespace {

// A PEM key file is a few KiB; what lies past this is no key of ours.
constexpr std::size_t kMostKeyBytes = 64 * 1024;

std::string credentials_folder() {
  const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
  return folder != nullptr && *folder == '/' ? folder : "";
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string unreadable(const std::string& given, int error) {
  const bool credential = !credentials_folder().empty() && given.rfind('/', 0) != 0;
  if (error == ENOENT) {
    return credential ? "no such credential: the unit needs LoadCredential=" + given + ":FILE"
                      : "no such file";
  }
  if (error == EACCES) {
    return "permission denied for user " + std::to_string(geteuid()) + " and group " +
           std::to_string(getegid()) +
           ": give the service the key as a credential (LoadCredential=NAME:FILE in the unit, "
           "and the key named NAME in the settings), or let kvhost's group read it";
  }
  return std::strerror(error);
}

}  // namespace

std::string tls_file_path(const std::string& path) {
  const std::string folder = credentials_folder();
  return path.empty() || path.rfind('/', 0) == 0 || folder.empty() ? path : folder + "/" + path;
}

std::optional<std::string> tls_key_fault(const std::string& path, const std::string& option) {
  if (path.empty()) return std::nullopt;
  const std::string file = tls_file_path(path);
  const std::string named = option + " " + file + ": ";
  // Looked at before it is opened: a device or a FIFO named by mistake is never opened.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return named + unreadable(path, errno);
  if (!S_ISREG(info.st_mode)) return named + "not a regular file";
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return named + unreadable(path, errno);
  std::string text(kMostKeyBytes, '\0');
  const ssize_t length = ::read(fd, text.data(), text.size());
  const int error = errno;
  ::close(fd);
  if (length < 0) return named + std::strerror(error);
  text.resize(static_cast<std::size_t>(length));
  // PKCS#8's "ENCRYPTED PRIVATE KEY", or the older form's "Proc-Type: 4,ENCRYPTED" header.
  if (text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
      text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos) {
    return named +
           "encrypted with a pass phrase, which kvhost never asks for: give it the key "
           "unencrypted (openssl pkey -in KEY -out PLAIN), kept from other users";
  }
  if (text.find("PRIVATE KEY-----") == std::string::npos) return named + "no PEM private key in it";
  return std::nullopt;
}

std::string usable_tls_key(const std::string& path, const std::string& option, const Log& log) {
  if (path.empty()) return path;
  if (const std::optional<std::string> fault = tls_key_fault(path, option))
    throw SetupError(*fault);
  const std::string file = tls_file_path(path);
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0) {
    log.warning(option + " " + file + ": every user may read this private key (mode " +
                mode_text(info.st_mode) + "): chmod o-r it, or give it as a credential");
  }
  return file;
}

}  // namespace kv::app
