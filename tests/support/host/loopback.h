#pragma once

namespace kv::test {

// A TCP socket listening on 127.0.0.1 at a free port, `backlog` connections waiting to be
// accepted; -1 when none can be had. `port` gets the port it listens on.
int loopback_listener(int backlog, int& port);

// A TCP connection to 127.0.0.1:`port`; -1 when it fails. Non-blocking, the connect may still
// be under way when it returns (a full listen queue keeps it there).
int loopback_connect(int port, bool nonblocking = false);

}  // namespace kv::test
