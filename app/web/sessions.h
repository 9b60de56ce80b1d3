#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kv::app {

// Who may log in: a name with its password hash, and whether it may command.
struct WebUser {
  std::string hash;
  bool commands = true;
};
using WebUsers = std::map<std::string, WebUser>;

struct Session {
  std::string user;
  bool commands = false;
  std::string csrf;  // sent back with every command
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point used;
};

// The logged-in sessions, the failed logins of each address and the logins being checked. On
// the server's thread only.
class Sessions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kIdle{30};
  static constexpr std::chrono::hours kLongest{12};
  // A user's new login beyond its share pushes out that user's least recently used session;
  // one beyond its role's share (those who may command, those who only look) that role's: a
  // viewer's logins never push out an operator's session.
  static constexpr std::size_t kMostPerUser = 16;
  static constexpr std::size_t kMostPerRole = 128;
  static constexpr std::size_t kMostAddresses = 1024;

  // A new session's token (the cookie's value), its session filled in.
  std::string open(const std::string& user, bool commands, Clock::time_point now);
  // The session of `token` while it has not expired (it is used now), or nullptr.
  const Session* find(const std::string& token, Clock::time_point now);
  void close(const std::string& token);

  // How long `address` must still wait before its next login is tried; zero when it may.
  Clock::duration wait_for(const std::string& address, Clock::time_point now) const;
  // A failed login from `address`: its wait doubles from 1 s up to a minute.
  void failed(const std::string& address, Clock::time_point now);
  void succeeded(const std::string& address);
  // A login's password check from `address` begins: false while another one from it is under
  // way, so that one address has one check at a time.
  bool begin_check(const std::string& address);
  void end_check(const std::string& address);

 private:
  struct Failures {
    int count = 0;
    Clock::time_point until;
  };
  std::map<std::string, Session> open_sessions;
  std::map<std::string, Failures> failures;
  std::set<std::string> checking;
};

// A random token of 32 bytes as 64 hexadecimal digits.
std::string random_token();
// A short digest of `content` (16 hexadecimal digits), that changes with it: the version a
// page's link names.
std::string content_version(std::string_view content);
// Whether two tokens are equal, in a time that does not depend on where they differ.
bool same_token(const std::string& a, const std::string& b);

}  // namespace kv::app
