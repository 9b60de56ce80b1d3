#pragma once

#include <optional>
#include <string>

#include "app/base/log.h"

namespace kv::app {

// A TLS file of the settings (a certificate, a CA, a private key) where kvhost opens it: a
// relative path is taken in the service's credentials folder (systemd's LoadCredential=, as
// $CREDENTIALS_DIRECTORY names it) when there is one, else as given.
std::string tls_file_path(const std::string& path);

// Why the private key `path` given as `option` (its name in a line), at tls_file_path, cannot
// be used: one line that says what to do when it is missing, cannot be read by this user
// (kvhost's user and group named), is no regular file, is encrypted (a pass phrase is never
// asked for) or holds no PEM key; nothing for a usable key or an empty path.
std::optional<std::string> tls_key_fault(const std::string& path, const std::string& option);

// The key's path at tls_file_path, once tls_key_fault finds no fault (else a SetupError of its
// line), with a warning on `log` when every user may read it. An empty path stays empty.
std::string usable_tls_key(const std::string& path, const std::string& option, const Log& log);

}  // namespace kv::app
