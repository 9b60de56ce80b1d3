// How the line frames and sends a request and reads its answer: whole within the response
// timeout, in as few reads as the answer takes to arrive.
#include <modbus/modbus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/line/big_endian.h"
#include "app/line/frames.h"
#include "app/line/line_timing.h"
#include "app/line/line_wait.h"
#include "app/line/modbus_line.h"
#include "app/line/modbus_pdu.h"
#include "rtu/crc.h"

namespace kv::app {
namespace {

using Clock = std::chrono::steady_clock;

// Room for a whole frame and the start of the next.
constexpr std::size_t kInboxSize = 2 * MODBUS_TCP_MAX_ADU_LENGTH;
constexpr std::size_t kRtuHeader = 1;  // slave
constexpr std::size_t kRtuChecksum = 2;
constexpr std::size_t kTcpHeader = 7;  // transaction, protocol, length, unit

// The time of one character on the line: an answer's last byte may take that long to arrive
// after its first had all the timeout. A gateway's connection counts a millisecond.
int character_ms(const LineSettings& line) {
  if (line.kind != LineKind::serial) return 1;
  return std::max(1, (character_us(line) + 999) / 1000);
}

int ms_until(Clock::time_point when) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

bool ModbusLine::send_request(const std::vector<std::uint8_t>& pdu) {
  if (matches_transactions()) {
    frame_tcp_request(sent_frame, ++transaction, line.slave, pdu);
  } else {
    frame_rtu_request(sent_frame, line.slave, pdu);
  }
  const int fd = modbus_get_socket(ctx);
  const bool socket = line.kind != LineKind::serial;
  for (std::size_t sent = 0; sent < sent_frame.size();) {
    // A gateway that closed the connection is an error to say, not a SIGPIPE.
    const ssize_t put =
        socket ? ::send(fd, sent_frame.data() + sent, sent_frame.size() - sent, MSG_NOSIGNAL)
               : ::write(fd, sent_frame.data() + sent, sent_frame.size() - sent);
    if (put < 0 && errno == EINTR) continue;
    // A serial port is open without blocking: a full output queue is waited for.
    if (put < 0 && errno == EAGAIN &&
        wait_for_output(fd, stop_fd, line.timeout_ms) == Wait::input) {
      continue;
    }
    if (put < 0) return false;
    sent += static_cast<std::size_t>(put);
  }
  return true;
}

std::optional<LineError> ModbusLine::receive(const PendingRequest& request, AnswerData& answer) {
  const bool tcp = matches_transactions();
  if (!tcp) inbox_length = 0;  // RTU: nothing before the request is its answer
  inbox.resize(kInboxSize);
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(line.timeout_ms + character_ms(line));
  const int fd = modbus_get_socket(ctx);
  for (;;) {
    while (inbox_length > 0) {
      const std::size_t length = tcp ? tcp_answer_length(inbox.data(), inbox_length)
                                     : rtu_answer_length(inbox.data(), inbox_length);
      if (length == kUnframed) {
        keep_what_came();
        inbox_length = 0;
        return LineError{LineFault::bad_answer, "malformed answer"};
      }
      if (length == kMoreBytes || length > inbox_length) break;
      if (tcp && word_at(inbox.data()) != transaction) {
        ++counts.stale_answers;
        discard(length, "stale answer (transaction " + std::to_string(word_at(inbox.data())) +
                            ", awaited " + std::to_string(transaction) + ")");
        continue;
      }
      const std::size_t before = inbox_length;
      std::optional<LineError> error = judge(request, length, answer);
      if (error || tcp || inbox_length == 0 || inbox_length == before) return error;
      // RTU: an answer of another attempt followed; the frame behind it is read in turn.
    }
    switch (wait_for_input(fd, stop_fd, ms_until(deadline))) {
      case Wait::stopped:
        return interrupted();
      case Wait::quiet:
        keep_what_came();
        if (!tcp) inbox_length = 0;
        return failure(ETIMEDOUT);
      case Wait::input:
        break;
    }
    const ssize_t got = ::read(fd, inbox.data() + inbox_length, inbox.size() - inbox_length);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      const int error = got < 0 ? errno : line.kind == LineKind::serial ? EIO : ECONNRESET;
      keep_what_came();
      return failure(error);
    }
    inbox_length += static_cast<std::size_t>(got);
  }
}

void ModbusLine::keep_what_came() {
  if (inbox_length == 0) return;
  received_frame.assign(inbox.data(), inbox.data() + inbox_length);
  received_at = std::chrono::system_clock::now();
}

std::optional<LineError> ModbusLine::judge(const PendingRequest& request, std::size_t length,
                                           AnswerData& answer) {
  const std::uint8_t* frame = inbox.data();
  received_frame.assign(frame, frame + length);
  received_at = std::chrono::system_clock::now();
  const std::size_t after = inbox_length - length;
  if (matches_transactions()) {
    std::optional<LineError> error;
    if (word_at(frame + 2) != 0) {
      error = LineError{LineFault::bad_answer,
                        "malformed answer (protocol " + std::to_string(word_at(frame + 2)) + ")"};
    } else {
      error = read_answer_frame(request, line.slave, frame, length, kTcpHeader, 0, answer);
    }
    // What follows is another frame: it is judged by its transaction id when its turn comes.
    std::memmove(inbox.data(), inbox.data() + length, after);
    inbox_length = after;
    return error;
  }
  std::optional<LineError> error;
  if (!rtu::crc_matches(frame, length)) {
    error = LineError{LineFault::bad_crc, "answer with a bad CRC"};
  } else {
    error = read_answer_frame(request, line.slave, frame, length, kRtuHeader, kRtuChecksum, answer);
  }
  if (after == 0) {
    inbox_length = 0;
    return error;
  }
  // Another frame right behind: the answer of another attempt of the same request (the
  // later is kept), or a sign that the line is out of step.
  if (!error && same_request_answers > 0) {
    --same_request_answers;
    report_discarded(frame, length, "answer to an earlier attempt; the later one is taken");
    std::memmove(inbox.data(), inbox.data() + length, after);
    inbox_length = after;
    return std::nullopt;
  }
  inbox_length = 0;
  answer.coils.clear();
  answer.words.clear();
  return LineError{LineFault::out_of_step,
                   "out of step: a further frame came right after the answer, so this one may "
                   "have answered an earlier request"};
}

void ModbusLine::discard(std::size_t length, const std::string& why) {
  report_discarded(inbox.data(), length, why);
  std::memmove(inbox.data(), inbox.data() + length, inbox_length - length);
  inbox_length -= length;
}

std::optional<LineError> ModbusLine::discard_until_quiet(Clock::time_point* until, int quiet_ms,
                                                         std::size_t* discarded) {
  const int fd = modbus_get_socket(ctx);
  inbox_length = 0;
  // A line that never falls quiet is given up on after ten quiet periods: the exchange then
  // finds out what it has.
  const Clock::time_point give_up = Clock::now() + 10 * std::chrono::milliseconds(quiet_ms);
  std::uint8_t bytes[256];
  for (;;) {
    switch (wait_for_input(fd, stop_fd, until != nullptr ? ms_until(*until) : 0)) {
      case Wait::stopped:
        return interrupted();
      case Wait::quiet:
        return std::nullopt;
      case Wait::input:
        break;
    }
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return std::nullopt;
    report_discarded(bytes, static_cast<std::size_t>(got), "discarded while settling");
    if (discarded != nullptr) *discarded += static_cast<std::size_t>(got);
    if (until != nullptr) *until = Clock::now() + std::chrono::milliseconds(quiet_ms);
    if (Clock::now() >= give_up) return std::nullopt;
  }
}

}  // namespace kv::app
