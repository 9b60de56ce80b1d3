#include "app/line/modbus_line.h"

#include <modbus/modbus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/line/line_timing.h"
#include "app/line/line_wait.h"
#include "app/line/modbus_pdu.h"

namespace kv::app {
namespace {

constexpr int kMaxReadBits = MODBUS_MAX_READ_BITS;
constexpr int kMaxReadRegisters = MODBUS_MAX_READ_REGISTERS;
constexpr int kMaxWriteRegisters = MODBUS_MAX_WRITE_REGISTERS;
constexpr int kMaxWriteBits = MODBUS_MAX_WRITE_BITS;
constexpr int kHighestAddress = 0xFFFF;

// After a complete but failed answer only noise can follow; this much silence is enough.
constexpr int kQuietAfterAnswerMs = 50;

// While the port is gone, it is tried again after this pause, doubled each time up to the
// longest: a missing device costs a few attempts a minute, not a busy loop.
constexpr std::chrono::milliseconds kFirstReopenPause{100};
constexpr std::chrono::milliseconds kLongestReopenPause{10000};

// The last address decides: 65535 with a count of 1 fits, with a count of 2 it would reach 65536
// and does not.
bool fits_addresses(int first, int count) {
  return first >= 0 && count >= 1 && first + count - 1 <= kHighestAddress;
}

// A register value is sent as its 16 bits: 0..65535, or a negative value in two's complement.
bool fits_register(int value) {
  return value >= -32768 && value <= 0xFFFF;
}

}  // namespace

std::optional<std::string> refusal(const PendingRequest& request) {
  switch (request.kind) {
    case ModbusRequestKind::read_bits:
    case ModbusRequestKind::read_input_bits:
      if (request.count < 1 || request.count > kMaxReadBits) return "coil count out of range";
      break;
    case ModbusRequestKind::read_registers:
    case ModbusRequestKind::read_input_registers:
      if (request.count < 1 || request.count > kMaxReadRegisters) {
        return "register count out of range";
      }
      break;
    case ModbusRequestKind::write_bit:
      return fits_addresses(request.address, 1)
                 ? std::nullopt
                 : std::optional<std::string>("address out of range");
    case ModbusRequestKind::write_register:
      if (!fits_addresses(request.address, 1)) return "address out of range";
      if (!fits_register(request.value)) {
        return "value " + std::to_string(request.value) + " does not fit a register";
      }
      return std::nullopt;
    case ModbusRequestKind::write_registers:
      if (request.count < 1 || request.count > kMaxWriteRegisters ||
          request.values.size() != static_cast<std::size_t>(request.count)) {
        return "register count out of range";
      }
      break;
    case ModbusRequestKind::write_bits:
      if (request.count < 1 || request.count > kMaxWriteBits ||
          request.values.size() != static_cast<std::size_t>(request.count)) {
        return "coil count out of range";
      }
      break;
  }
  if (!fits_addresses(request.address, request.count)) return "address out of range";
  return std::nullopt;
}

ModbusLine::ModbusLine(const LineSettings& settings)
    : line(settings), transport(make_transport(settings)) {}

ModbusLine::~ModbusLine() {
  close();
}

std::optional<LineError> ModbusLine::open() {
  close();
  std::string error;
  ctx = transport->create(error);
  lasting_failure = ctx == nullptr;  // the settings cannot make a context
  if (ctx == nullptr) return LineError{LineFault::serial, error};
  if (std::optional<std::string> refused = transport->connect(ctx, stop_fd)) {
    modbus_free(ctx);
    ctx = nullptr;
    lasting_failure = transport->failure_lasts();
    if (stop_fd >= 0 && wait_for_input(stop_fd, -1, 0) == Wait::input) return interrupted();
    return LineError{LineFault::serial, *refused};
  }
  inbox_length = 0;
  // Over Modbus TCP what another connection left due would carry its transaction ids.
  if (!matches_transactions()) wait_for_gap();
  return std::nullopt;
}

void ModbusLine::wait_for_gap() {
  const int gap_ms = (frame_gap_us(line) + 999) / 1000;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(gap_ms);
  std::size_t heard = 0;
  // A stop asked for meanwhile is seen by the exchange's own wait.
  discard_until_quiet(&until, gap_ms, &heard);
  if (heard == 0) return;
  // Someone is or was at work on the line: answers may still be due to them, from any slave.
  if (!doubt) quiet_until = std::chrono::steady_clock::now();
  doubt = true;
  other_answers_due = false;
  unanswered.reset();
}

std::optional<LineError> ModbusLine::open_at_start() {
  std::optional<LineError> error = open();
  if (!error || lasting_failure) return error;
  log.warning(error->text + "; " + transport->line_name() +
              " is not there yet: opening it from time to time");
  gone = true;
  never_there = true;
  tried_by = line.slave;
  reopen_pause = kFirstReopenPause;
  next_open = std::chrono::steady_clock::now() + reopen_pause;
  return std::nullopt;
}

void ModbusLine::close() {
  if (ctx == nullptr) return;
  transport->disconnect(ctx);
  modbus_free(ctx);
  ctx = nullptr;
}

std::optional<LineError> ModbusLine::exchange(const PendingRequest& request, AnswerData& answer,
                                              int attempt_number) {
  sent_frame.clear();
  received_frame.clear();
  received_at = {};
  std::optional<LineError> error = checked_exchange(request, answer, attempt_number);
  came_back_if_answered(error);
  account(request, error, attempt_number);
  return error;
}

std::optional<LineError> ModbusLine::checked_exchange(const PendingRequest& request,
                                                      AnswerData& answer, int attempt_number) {
  if (std::optional<std::string> reason = refusal(request)) {
    return LineError{LineFault::refused, "not sent: " + *reason};
  }
  if (ctx == nullptr) {
    if (std::optional<LineError> error = reopen()) return error;
  }
  // Only an answer of the slave that left one due may be that late answer.
  const bool may_be_late = doubt && (!unanswered || unanswered_slave == line.slave);
  const bool retry = may_be_late && unanswered && *unanswered == request;
  if (doubt) {
    const bool whole_time = may_be_late && (!retry || other_answers_due);
    if (std::optional<LineError> error =
            discard_until_quiet(whole_time ? &quiet_until : nullptr, line.timeout_ms)) {
      return error;
    }
    if (whole_time) other_answers_due = false;  // come, or lost
  }
  // The earlier attempts' answers to a retried request answer it as well.
  same_request_answers = retry ? attempt_number - 1 : 0;
  std::optional<LineError> error = attempt(request, answer);
  if (!error && may_be_late) error = stay_quiet(request, answer);
  if (!error) {
    if (may_be_late && !retry) {
      doubt = false;
      other_answers_due = false;
      unanswered.reset();
    }
    return std::nullopt;
  }
  answer.coils.clear();
  answer.words.clear();
  switch (error->fault) {
    case LineFault::timeout:
    case LineFault::bad_answer:
    case LineFault::serial:
    case LineFault::out_of_step:
      if (matches_transactions()) break;
      // Answers to another request than this one may be due as well: a retry of this one
      // then waits for quiet too.
      if (error->fault == LineFault::out_of_step || (may_be_late && unanswered && !retry)) {
        other_answers_due = true;
      }
      doubt = true;
      unanswered = request;
      unanswered_slave = line.slave;
      quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(line.timeout_ms);
      break;
    case LineFault::bad_crc:
    case LineFault::exception:
    case LineFault::refused:
    case LineFault::interrupted:
      break;
  }
  return error;
}

std::optional<LineError> ModbusLine::reopen() {
  using clock = std::chrono::steady_clock;
  if (gone) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(next_open - clock::now()).count();
    // A long pause is waited for by the slave that tried the line last: the other units of a
    // round fail at once, so that a round costs one pause, not one per unit. The first pause
    // (a connection just dropped) is short enough for anyone to wait.
    if (left > kFirstReopenPause.count() && line.slave != tried_by) {
      char when[32];
      std::snprintf(when, sizeof when, "%.1f s", static_cast<double>(left) / 1000);
      return LineError{LineFault::serial,
                       transport->line_name() + " is down; opened again in " + when};
    }
    if (left > 0 && wait_for_input(-1, stop_fd, static_cast<int>(left)) == Wait::stopped) {
      return interrupted();
    }
  }
  std::optional<LineError> error = open();
  if (error) went(error->text);
  return error;
}

// Said once when the line goes; while it stays gone (opening it fails, or it fails again before
// an exchange is answered) each pause is twice the one before.
void ModbusLine::went(const std::string& reason) {
  tried_by = line.slave;
  if (gone) {
    reopen_pause = std::min(2 * reopen_pause, kLongestReopenPause);
  } else {
    log.warning(transport->line_name() + " is gone (" + reason +
                "); opening it again from time to time");
    gone = true;
    reopen_pause = kFirstReopenPause;
  }
  next_open = std::chrono::steady_clock::now() + reopen_pause;
}

// A line is back when something answers on it, not when it merely opens.
void ModbusLine::came_back_if_answered(const std::optional<LineError>& error) {
  if (!gone || ctx == nullptr) return;
  const bool answered =
      !error || error->fault == LineFault::exception || error->fault == LineFault::bad_crc ||
      error->fault == LineFault::bad_answer || error->fault == LineFault::out_of_step;
  if (!answered) return;
  log.warning(transport->line_name() + (never_there ? " is there now" : " is back"));
  gone = false;
  never_there = false;
}

std::optional<LineError> ModbusLine::attempt(const PendingRequest& request, AnswerData& answer) {
  if (!send_request(request_pdu(request))) {
    sent_frame.clear();  // nothing went, as far as the count goes
    return failure(errno);
  }
  sent_at = std::chrono::system_clock::now();
  return receive(request, answer);
}

std::optional<LineError> ModbusLine::stay_quiet(const PendingRequest& request, AnswerData& answer) {
  for (;;) {
    switch (wait_for_input(modbus_get_socket(ctx), stop_fd, line.timeout_ms)) {
      case Wait::stopped:
        return interrupted();
      case Wait::quiet:
        return std::nullopt;
      case Wait::input:
        break;
    }
    if (same_request_answers > 0) {
      --same_request_answers;
      AnswerData again;
      const std::vector<std::uint8_t> earlier = received_frame;
      if (!receive(request, again)) {
        report_discarded(earlier.data(), earlier.size(),
                         "answer to an earlier attempt; the later one is taken");
        answer = std::move(again);  // the later, so the newer
        continue;
      }
    }
    return LineError{LineFault::out_of_step,
                     "out of step: a further answer followed, so this one may have answered an "
                     "earlier request"};
  }
}

LineError ModbusLine::interrupted() const {
  return {LineFault::interrupted, "interrupted"};
}

LineError ModbusLine::failure(int error) {
  if (error == ETIMEDOUT) {
    return {LineFault::timeout,
            "no complete answer within " + std::to_string(line.timeout_ms) + " ms"};
  }
  // The port or the connection failed: it is reopened before the next exchange.
  LineError serial{LineFault::serial, transport->line_name() + ": " + std::strerror(error)};
  close();
  went(std::strerror(error));
  return serial;
}

void ModbusLine::settle(LineFault after) {
  if (ctx == nullptr) return;
  int quiet_ms = 0;
  switch (after) {
    case LineFault::exception:  // a complete answer: only noise can follow
    case LineFault::bad_crc:
      quiet_ms = std::min(line.timeout_ms, kQuietAfterAnswerMs);
      break;
    case LineFault::bad_answer:  // out of step: the answers still due come first
    case LineFault::out_of_step:
      quiet_ms = line.timeout_ms;
      break;
    default:  // a retry goes at once; the doubt guards what follows
      return;
  }
  quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(quiet_ms);
  discard_until_quiet(&quiet_until, quiet_ms);
}

}  // namespace kv::app
