/*
 * Keeps web logins in memory: sessions under random tokens, and for each address its failed logins
 * and the check under way. Expiry is lazy: a session past its time goes when it is next looked up,
 * or when a new login needs its place. Times come from the caller, so one request can use a single
 * instant throughout.
 */
#include "app/web/sessions.h"

#include <sodium.h>

#include <algorithm>

namespace kv::app {

std::string random_token() {
  if (sodium_init() < 0) return {};
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string content_version(std::string_view content) {
  if (sodium_init() < 0) return {};
  // Only the first 8 bytes of the digest are printed: 16 digits and the terminating null fill the
  // 17 characters.
  unsigned char digest[crypto_generichash_BYTES_MIN];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size(), nullptr, 0);
  char hex[17];
  sodium_bin2hex(hex, sizeof hex, digest, 8);
  return hex;
}

bool same_token(const std::string& a, const std::string& b) {
  // sodium_memcmp needs equal lengths, so sizes are compared first. Two empty tokens never match,
  // so the empty result of a failed random_token() opens nothing.
  return a.size() == b.size() && !a.empty() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Sessions::open(const std::string& user, bool commands, Clock::time_point now) {
  // The least recently used of those `alike` to push out, at `most` of them.
  const auto make_room = [this](std::size_t most, auto alike) {
    std::size_t count = 0;
    auto oldest = open_sessions.end();
    for (auto it = open_sessions.begin(); it != open_sessions.end(); ++it) {
      if (!alike(it->second)) continue;
      ++count;
      if (oldest == open_sessions.end() || it->second.used < oldest->second.used) oldest = it;
    }
    // Runs before the insertion: with 16 sessions of a user open, one goes and the new one makes
    // 16 again.
    if (count >= most) open_sessions.erase(oldest);
  };
  make_room(kMostPerUser, [&](const Session& session) { return session.user == user; });
  make_room(kMostPerRole, [&](const Session& session) { return session.commands == commands; });
  std::string token = random_token();
  open_sessions[token] = Session{user, commands, random_token(), now, now};
  return token;
}

const Session* Sessions::find(const std::string& token, Clock::time_point now) {
  const auto found = open_sessions.find(token);
  if (token.empty() || found == open_sessions.end()) return nullptr;
  Session& session = found->second;
  // Use renews the idle limit but not the total one, which counts from `started`.
  if (now - session.used > kIdle || now - session.started > kLongest) {
    open_sessions.erase(found);
    return nullptr;
  }
  session.used = now;
  return &session;
}

void Sessions::close(const std::string& token) {
  open_sessions.erase(token);
}

Sessions::Clock::duration Sessions::wait_for(const std::string& address,
                                             Clock::time_point now) const {
  const auto found = failures.find(address);
  // An entry whose wait is over still keeps its count, so the next failure goes on doubling.
  if (found == failures.end() || found->second.until <= now) return Clock::duration::zero();
  return found->second.until - now;
}

void Sessions::failed(const std::string& address, Clock::time_point now) {
  if (failures.size() >= kMostAddresses) {
    for (auto it = failures.begin(); it != failures.end();) {
      it = it->second.until <= now ? failures.erase(it) : std::next(it);
    }
    if (failures.size() >= kMostAddresses) failures.erase(failures.begin());
  }
  Failures& address_failures = failures[address];
  // The waits run 1, 2, 4, 8, 16, 32 seconds; the seventh gives 64, cut to 60. Stopping the count
  // at 7 keeps the shift small.
  address_failures.count = std::min(address_failures.count + 1, 7);
  address_failures.until =
      now + std::min<Clock::duration>(std::chrono::seconds(1 << (address_failures.count - 1)),
                                      std::chrono::minutes(1));
}

void Sessions::succeeded(const std::string& address) {
  failures.erase(address);
}

bool Sessions::begin_check(const std::string& address) {
  // Each true needs a later end_check, or the address stays locked out of further checks.
  return checking.insert(address).second;
}

void Sessions::end_check(const std::string& address) {
  checking.erase(address);
}

}  // namespace kv::app
