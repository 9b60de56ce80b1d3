#include "app/line/transport.h"

#include <fcntl.h>
#include <modbus/modbus.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/line/line_wait.h"
#include "app/line/port_lock.h"

namespace kv::app {
namespace {

// The speeds that libmodbus maps to the terminal's own (measured against libmodbus 3.1.6:
// 50, 75, 134, 150, 200, 1800 and 2000000 among others fall back to 9600).
constexpr int kSupportedBauds[] = {110,     300,     600,     1200,    2400,    4800,
                                   9600,    19200,   38400,   57600,   115200,  230400,
                                   460800,  500000,  576000,  921600,  1000000, 1152000,
                                   1500000, 2500000, 3000000, 3500000, 4000000};

// The errors of opening a serial device that is not there: no such file (an adapter not
// plugged in yet, a link to nowhere), or a device node without its device.
bool device_missing(int error) {
  return error == ENOENT || error == ENODEV || error == ENXIO || error == EIO;
}

class SerialTransport : public Transport {
 public:
  explicit SerialTransport(const LineSettings& settings)
      : Transport("serial port " + settings.port, "serial line " + settings.port), line(settings) {}

  modbus_t* create(std::string& error) override {
    modbus_t* ctx =
        modbus_new_rtu(line.port.c_str(), line.baud, line.parity, line.data_bits, line.stop_bits);
    if (ctx == nullptr) error = "cannot open " + name() + ": " + modbus_strerror(errno);
    return ctx;
  }

  std::optional<std::string> connect(modbus_t* ctx, int) override {
    lasting_failure = true;
    // Opening sets the port's speed and framing: never done to a port someone else owns.
    if (std::optional<std::string> holder = port_holder(line.port))
      return name() + " is " + *holder;
    if (modbus_connect(ctx) != 0) {
      lasting_failure = !device_missing(errno);
      return "cannot open " + name() + ": " + modbus_strerror(errno);
    }
    if (std::optional<std::string> refused = take_port(modbus_get_socket(ctx))) {
      // Not taken, so nothing to give back: the exclusive flag is the holder's.
      modbus_close(ctx);
      return name() + " is " + *refused;
    }
    return std::nullopt;
  }

  void disconnect(modbus_t* ctx) override {
    release_port(modbus_get_socket(ctx));
    modbus_close(ctx);
  }

 private:
  LineSettings line;
};

// A connected stream socket to `address`, given up on after `timeout_ms` or when `stop_fd`
// becomes readable (EINTR); -1 with errno.
int connect_stream(const HostPort& address, int timeout_ms, int stop_fd) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(address.port);
  const int looked_up = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) {
    errno = looked_up == EAI_SYSTEM ? errno : EHOSTUNREACH;
    return -1;
  }
  int error = ECONNREFUSED;
  int fd = -1;
  bool stopped = false;
  for (const addrinfo* a = found; a != nullptr && fd < 0 && !stopped; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    int result = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (result != 0 && errno == EINPROGRESS) {
      const Wait ready = wait_for_output(fd, stop_fd, timeout_ms);
      int so_error = ready == Wait::quiet ? ETIMEDOUT : ready == Wait::stopped ? EINTR : 0;
      socklen_t length = sizeof so_error;
      if (ready == Wait::input) getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length);
      errno = so_error;
      result = so_error == 0 ? 0 : -1;
      stopped = ready == Wait::stopped;
    }
    if (result != 0) {
      error = errno;
      ::close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    errno = error;
    return -1;
  }
  // The line reads only what a wait says is there: the socket blocks again, and frames leave
  // at once.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

class ModbusTcpTransport : public Transport {
 public:
  ModbusTcpTransport(const LineSettings& settings, HostPort address)
      : Transport("Modbus TCP gateway " + settings.gateway,
                  "Modbus TCP gateway " + settings.gateway),
        gateway(std::move(address)),
        timeout_ms(settings.timeout_ms) {}

  modbus_t* create(std::string& error) override {
    // The protocol-independent form: a host name, IPv4 or IPv6.
    const std::string service = std::to_string(gateway.port);
    modbus_t* ctx = modbus_new_tcp_pi(gateway.host.c_str(), service.c_str());
    if (ctx == nullptr) error = "cannot reach " + name() + ": " + modbus_strerror(errno);
    return ctx;
  }

  // libmodbus's own connect waits its response timeout whatever happens meanwhile; the socket
  // is connected here, and handed to the context.
  std::optional<std::string> connect(modbus_t* ctx, int stop_fd) override {
    const int fd = connect_stream(gateway, timeout_ms, stop_fd);
    if (fd < 0) return "cannot connect to " + name() + ": " + std::strerror(errno);
    modbus_set_socket(ctx, fd);
    return std::nullopt;
  }

 private:
  HostPort gateway;
  int timeout_ms;
};

// RTU frames, CRC included, through a TCP connection, as transparent serial servers expect.
// libmodbus has no such backend: an RTU context, never opened, holds the connected socket.
class RtuOverTcpTransport : public Transport {
 public:
  RtuOverTcpTransport(const LineSettings& settings, HostPort address)
      : Transport("RTU-over-TCP gateway " + settings.gateway,
                  "RTU-over-TCP gateway " + settings.gateway),
        gateway(std::move(address)),
        timeout_ms(settings.timeout_ms) {}

  modbus_t* create(std::string& error) override {
    // The device name and the line settings are never used: the context is never opened.
    modbus_t* ctx = modbus_new_rtu(name().c_str(), 9600, 'N', 8, 1);
    if (ctx == nullptr) error = "cannot reach " + name() + ": " + modbus_strerror(errno);
    return ctx;
  }

  std::optional<std::string> connect(modbus_t* ctx, int stop_fd) override {
    const int fd = connect_stream(gateway, timeout_ms, stop_fd);
    if (fd < 0) return "cannot connect to " + name() + ": " + std::strerror(errno);
    modbus_set_socket(ctx, fd);
    return std::nullopt;
  }

 private:
  HostPort gateway;
  int timeout_ms;
};

}  // namespace

void Transport::disconnect(modbus_t* ctx) {
  modbus_close(ctx);
}

std::unique_ptr<Transport> make_transport(const LineSettings& settings) {
  const HostPort gateway = parse_host_port(settings.gateway).value_or(HostPort{});
  switch (settings.kind) {
    case LineKind::serial:
      return std::make_unique<SerialTransport>(settings);
    case LineKind::modbus_tcp:
      return std::make_unique<ModbusTcpTransport>(settings, gateway);
    case LineKind::rtu_over_tcp:
      return std::make_unique<RtuOverTcpTransport>(settings, gateway);
  }
  return std::make_unique<SerialTransport>(settings);
}

bool supported_baud(int baud) {
  for (int supported : kSupportedBauds) {
    if (baud == supported) return true;
  }
  return false;
}

std::string supported_bauds_text() {
  std::string text;
  for (int baud : kSupportedBauds) text += (text.empty() ? "" : ", ") + std::to_string(baud);
  return text;
}

}  // namespace kv::app
