#include "sim/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/crc.h"

namespace kv::sim {
namespace {

constexpr int kBroadcast = 0;
constexpr int kHighestSlave = 247;

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::none:
      return "answered";
    case Fault::drop:
      return "dropped";
    case Fault::corrupt:
      return "answered with a bad CRC";
    case Fault::exception:
      return "answered with an exception";
    case Fault::wrong_slave:
      return "answered from another slave address";
    case Fault::short_frame:
      return "answered with a short frame";
    case Fault::wrong_echo:
      return "refused, echoing another value";
  }
  return "";
}

// Waits `ms`, or less when a stop is asked for; false then.
bool wait_unless_stopped(int ms, int stop_fd) {
  pollfd stop{stop_fd, POLLIN, 0};
  const int ready = poll(&stop, stop_fd >= 0 ? 1 : 0, ms);
  return !(ready > 0 && (stop.revents & POLLIN));
}

bool write_all(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, bytes, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

bool is_protocol_error(int error) {
  return error == ETIMEDOUT || error >= MODBUS_ENOBASE;
}

}  // namespace

Simulator::Simulator(const SimulatorOptions& simulator_options, std::ostream* log_stream)
    : options(simulator_options), log(log_stream), faults(simulator_options.faults) {}

int Simulator::serve(const SlaveLine& line, int stop_fd) {
  std::uint8_t frame[MODBUS_RTU_MAX_ADU_LENGTH];
  for (;;) {
    pollfd fds[2] = {{line.fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    const int ready = poll(fds, stop_fd >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      if (log) *log << "simulator: " << std::strerror(errno) << '\n';
      return 1;
    }
    if (stop_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) return 0;
    if (fds[0].revents == 0) continue;

    const int length = modbus_receive(line.context(), frame);
    if (length == 0) {
      // A request for another slave: libmodbus takes the next frame for that slave's answer
      // and skips it. Where no other slave answers, that wait ends after the short response
      // timeout of the line, so that the master's next request is not lost.
      modbus_receive(line.context(), frame);
    } else if (length > 0) {
      ++requests_read;
      answer(line, frame, length, stop_fd);
    } else if (length < 0 && is_protocol_error(errno)) {
      modbus_flush(line.context());  // a garbled request gets no answer
    } else if (length < 0) {
      if (log) *log << "simulator: the line failed: " << modbus_strerror(errno) << '\n';
      return 1;
    }
  }
}

void Simulator::answer(const SlaveLine& line, const std::uint8_t* frame, int length, int stop_fd) {
  // frame: slave address, PDU, two CRC bytes (already checked by libmodbus).
  const std::uint8_t* pdu = frame + 1;
  const std::size_t pdu_length = static_cast<std::size_t>(length) - 3;
  const RequestSpan span = span_of(pdu, pdu_length);
  const FaultDecision decision = faults.decide(span);
  note(span, decision.fault, decision.delay_ms);
  if (decision.fault == Fault::drop) return;

  std::vector<std::uint8_t> answer_pdu;
  if (decision.fault == Fault::exception) {
    answer_pdu = {static_cast<std::uint8_t>(pdu[0] | 0x80),
                  static_cast<std::uint8_t>(options.faults.exception_code)};
  } else {
    const Echo echo = decision.fault == Fault::wrong_echo ? Echo::other_value : Echo::faithful;
    answer_pdu = respond(model, pdu, pdu_length, echo);
  }
  if (frame[0] == kBroadcast) return;
  if (decision.delay_ms > 0 && !wait_unless_stopped(decision.delay_ms, stop_fd)) return;

  const int from =
      decision.fault == Fault::wrong_slave ? options.slave % kHighestSlave + 1 : options.slave;
  std::vector<std::uint8_t> reply{static_cast<std::uint8_t>(from)};
  reply.insert(reply.end(), answer_pdu.begin(), answer_pdu.end());
  if (!send(line, reply.data(), reply.size(), decision.fault) && log) {
    *log << "simulator: cannot send the answer: " << std::strerror(errno) << '\n';
  }
}

// libmodbus frames sound answers; the broken ones are written here byte by byte.
bool Simulator::send(const SlaveLine& line, const std::uint8_t* frame, std::size_t length,
                     Fault fault) {
  if (fault != Fault::corrupt && fault != Fault::short_frame) {
    return modbus_send_raw_request(line.context(), frame, static_cast<int>(length)) > 0;
  }
  std::vector<std::uint8_t> bytes(frame, frame + length);
  const std::uint16_t crc = modbus_crc(frame, length);
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  if (fault == Fault::corrupt) {
    bytes.back() ^= 0xFF;
  } else {
    bytes.resize(bytes.size() / 2);
  }
  return write_all(line.fd(), bytes.data(), bytes.size());
}

void Simulator::note(const RequestSpan& span, Fault fault, int delay_ms) {
  if (!options.verbose || log == nullptr) return;
  *log << "simulator: function " << span.function << " at " << span.first << " (" << span.count
       << "): " << fault_name(fault);
  if (delay_ms > 0) *log << " after " << delay_ms << " ms";
  *log << '\n';
}

}  // namespace kv::sim
