#pragma once

#include <string>

#include "app/base/log.h"

namespace kv::app {

// A TLS file of the settings (a certificate, a CA, a private key) where kvhost opens it: a
// relative path is taken in the service's credentials folder (systemd's LoadCredential=, as
// $CREDENTIALS_DIRECTORY names it) when there is one, else as given.
std::string tls_file_path(const std::string& path);

// The private key `path` given as `option` (its name in a line), at tls_file_path: a SetupError
// of one line that says what to do when it is missing, cannot be read by this user (kvhost's
// user and group named), is encrypted (a pass phrase is never asked for) or holds no PEM key;
// a warning when every user may read it. An empty path stays empty.
std::string usable_tls_key(const std::string& path, const std::string& option, const Log& log);

}  // namespace kv::app
