#pragma once

#include <optional>
#include <string>

namespace kv::app {

// Passwords of the web users as argon2id hashes in libsodium's text form
// ("$argon2id$v=19$m=...,t=...,p=1$salt$hash"), each with its own random salt.
std::optional<std::string> hash_password(const std::string& password);
// Whether `password` is the one of `hash`; false for anything that is no such hash.
bool password_matches(const std::string& hash, const std::string& password);
// Whether `hash` looks like one of hash_password's.
bool is_password_hash(const std::string& hash);

}  // namespace kv::app
