#pragma once

#include <optional>
#include <string>

namespace kv::app {

// One owner per serial port: a second process that opens it while the first holds it is told
// so, with the holder named where the system can tell.

// Why `path` cannot be taken: "in use by process 1234 (kvhost)"; nothing when it is free.
// Looks without taking, so that nothing of the port is touched (its settings, its input)
// while someone else owns it.
std::optional<std::string> port_holder(const std::string& path);

// Takes the open port `fd` exclusively: TIOCEXCL (no further opens, except by root) and an
// advisory write lock on the device. The lock ends with `fd`; TIOCEXCL may outlive it (a
// pseudo-terminal keeps it while its other end is open), so release_port() clears it.
std::optional<std::string> take_port(int fd);

// Gives the port taken on `fd` back before `fd` is closed: without it, every later open by
// anyone but root would be refused. Only for a port that take_port() took: the flag belongs to
// the port, and clearing it would lift another holder's.
void release_port(int fd);

}  // namespace kv::app
