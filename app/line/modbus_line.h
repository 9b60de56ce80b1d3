#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/log.h"
#include "app/line/line_observer.h"
#include "app/line/line_settings.h"
#include "app/line/line_statistics.h"
#include "app/line/pending_request.h"
#include "app/line/transport.h"

typedef struct _modbus modbus_t;

namespace kv::app {

enum class LineFault {
  timeout,      // no answer, or not all of it, within the response timeout
  bad_crc,      // an answer whose CRC does not match
  exception,    // an exception answer
  bad_answer,   // an answer from another slave, for another function or address, or malformed
  serial,       // the port or connection failed: closed, and reopened before the next exchange
  refused,      // the request cannot be sent as it is; the line was not touched
  out_of_step,  // a further frame followed the answer: it may have answered an earlier request
  interrupted,  // a stop was asked for while waiting
};

struct LineError {
  LineFault fault;
  std::string text;
};

// An answer in the form the device reads it: one byte (0 or 1) per coil, or words.
struct AnswerData {
  std::vector<std::uint8_t> coils;
  std::vector<std::uint16_t> words;
};

// The Modbus master on the line (a serial port or a gateway, see Transport). The frames are the
// line's own: it writes each request whole (RTU: slave, PDU and CRC; Modbus TCP: the MBAP header
// and the PDU), reads its answer whole within the response timeout (plus one character time)
// however slowly its bytes come, checks its CRC or its transaction, and read_answer() judges it
// against its request (modbus_pdu.h). The units of a line take turns on it: address() names the
// slave of the exchanges that follow.
//
// Over Modbus TCP every request carries its own transaction id and an answer is taken only
// with the id of its request: a late answer to an earlier one is discarded and counted
// (stale_answers), and the line is never in doubt.
//
// An RTU answer does not say which request it answers. After an attempt that went without a
// complete answer (no answer in time, a cut-off frame, another slave's or function's, a broken
// port, a frame out of step) that answer may still come, however late, and be taken for the
// answer to a later request of the same function and length. From then on the line is in
// doubt: before another request it stays quiet for one response timeout since that attempt
// (whatever arrives is discarded; a retry of the same request goes at once, since the late
// answer answers it too, unless answers to other requests may be due as well), and an answer is
// taken only when the line stays quiet for one response timeout after it. Since a unit answers its
// requests in turn, a stale answer taken for the current request is followed by the current
// request's own answer; any frame in that quiet time, or right after a complete answer, therefore
// means the line is out of step: the exchange fails (out_of_step), so that nothing is built on the
// answer. The doubt ends when a request other than the one that went unanswered (not a retry of it)
// is answered and the line stays quiet after it: every earlier answer has then come or is lost. An
// answer names its slave, so a late answer of one unit is never taken for another's: the doubt left
// by one unit costs the other units of the line no quiet time.
//
// A port just opened (or a connection to an RTU gateway) is read, and whatever comes discarded,
// until it has been quiet for the gap that ends an RTU frame (frame_gap_us: 3.5 characters), so
// that the first request starts a frame of its own. Nothing came: no master was at work, and
// the first request goes without a doubt. Something came: another master is or was at work
// and may have left answers due, from any slave: the line is in doubt, as after a fault.
//
// Every wait (an answer, the quiet after one, settling, connecting, reopening) ends within
// moments of a stop asked for through watch_stop(): the exchange then fails as interrupted.
class ModbusLine {
 public:
  explicit ModbusLine(const LineSettings& settings);
  ~ModbusLine();
  ModbusLine(const ModbusLine&) = delete;
  ModbusLine& operator=(const ModbusLine&) = delete;

  // A descriptor that becomes readable when a stop is asked for; -1: none.
  void watch_stop(int fd) { stop_fd = fd; }
  // Where the line says, once each, that the port went and that it came back.
  void log_to(Log to) { log = std::move(to); }

  // Opens the port or connects to the gateway (again); the error names the line and the reason.
  std::optional<LineError> open();
  // Opens the line at the start of a run. A line that is not there yet (a gateway not up, a
  // USB adapter not plugged in) is an outage like one that goes later: said once, and opened
  // before the exchanges with the pauses of a port that went. The error only for what a person
  // must mend: a port that another program holds, or one that cannot be used as set up.
  std::optional<LineError> open_at_start();
  void close();
  bool is_open() const { return ctx != nullptr; }

  // One attempt (the first, or a retry of the same request): sends the request and reads its
  // answer into `answer`. A port that went is reopened first, after a pause that doubles from
  // 0.1 s to 10 s while it stays gone; the exchanges of other slaves meanwhile fail at once
  // (the pause is waited for once a round of units, not once per unit). It is gone until an
  // exchange is answered: a gateway that takes the connection and closes it again is not back,
  // and its pauses keep growing.
  // Counted in statistics() and shown to the observer.
  std::optional<LineError> exchange(const PendingRequest& request, AnswerData& answer,
                                    int attempt_number = 1);

  // Before a retry: discards whatever still arrives until the line has been quiet for a while,
  // so that the retry is not answered by what the failed attempt left. Quiet means a short
  // pause after a complete answer (an exception, a bad CRC), after which only noise can follow,
  // and one response timeout after a bad answer or one out of step. A missing answer needs nothing:
  // its late answer answers the retry as well, and the doubt (above) guards what follows.
  void settle(LineFault after);

  // Whether answers are told apart by their transaction id (Modbus TCP), not by the doubt.
  bool matches_transactions() const { return line.kind == LineKind::modbus_tcp; }

  // Whether an answer to an earlier attempt may still arrive (see above).
  bool in_doubt() const { return doubt; }

  const LineSettings& settings() const { return line; }
  // The slave address of the exchanges from now on.
  void address(int slave) { line.slave = slave; }

  void observe(LineObserver* frames) { observer = frames; }
  const LineStatistics& statistics() const { return counts; }

 private:
  std::optional<LineError> checked_exchange(const PendingRequest& request, AnswerData& answer,
                                            int attempt_number);
  void account(const PendingRequest& request, const std::optional<LineError>& error,
               int attempt_number);
  void report_discarded(const std::uint8_t* bytes, std::size_t length, const std::string& why);
  std::optional<LineError> reopen();
  void went(const std::string& reason);
  void came_back_if_answered(const std::optional<LineError>& error);
  std::optional<LineError> attempt(const PendingRequest& request, AnswerData& answer);
  // Frames the request (sent_frame: the bytes as they go) and writes it whole.
  bool send_request(const std::vector<std::uint8_t>& pdu);
  std::optional<LineError> receive(const PendingRequest& request, AnswerData& answer);
  // An answer that did not come whole: what did, for the observer.
  void keep_what_came();
  std::optional<LineError> judge(const PendingRequest& request, std::size_t length,
                                 AnswerData& answer);
  std::optional<LineError> stay_quiet(const PendingRequest& request, AnswerData& answer);
  // A port just opened: waits for the gap between frames (see above).
  void wait_for_gap();
  // Reads and discards whatever arrives until `until` (only what is waiting already when it is
  // null); each arrival moves `until` `quiet_ms` on. `discarded`, when given, counts the bytes.
  std::optional<LineError> discard_until_quiet(std::chrono::steady_clock::time_point* until,
                                               int quiet_ms, std::size_t* discarded = nullptr);
  void discard(std::size_t length, const std::string& why);
  LineError failure(int error);
  LineError interrupted() const;

  LineSettings line;
  std::unique_ptr<Transport> transport;
  modbus_t* ctx = nullptr;
  int stop_fd = -1;
  Log log;
  // Whether an answer may still be due, and the request of the latest attempt that went
  // without a complete answer (none when the doubt comes from opening the port).
  bool doubt = false;
  std::optional<PendingRequest> unanswered;
  int unanswered_slave = 0;
  // Whether answers to an earlier request than the unanswered one may be due too.
  bool other_answers_due = false;
  // While in doubt: the line is quiet enough for another request from then on.
  std::chrono::steady_clock::time_point quiet_until;
  // A retry in doubt: how many further answers of its request may still come, and be taken.
  int same_request_answers = 0;
  // Modbus TCP: the transaction id of the latest request.
  std::uint16_t transaction = 0;
  // What has been read of the answers and not yet taken (Modbus TCP: a later frame may follow).
  std::vector<std::uint8_t> inbox;
  std::size_t inbox_length = 0;
  // While the port is gone: when to try it again, and the pause after that. `never_there`:
  // it was not there when the run started. `lasting_failure`: the latest open() failed for
  // what only a person can mend.
  bool gone = false;
  bool never_there = false;
  int tried_by = 0;  // the slave of the exchange that found the line gone, or tried it last
  bool lasting_failure = false;
  std::chrono::steady_clock::time_point next_open;
  std::chrono::milliseconds reopen_pause{0};
  // What the line has done, and the frames of the latest attempt as they went and came.
  LineObserver* observer = nullptr;
  LineStatistics counts;
  std::vector<std::uint8_t> sent_frame;
  std::vector<std::uint8_t> received_frame;
  std::chrono::system_clock::time_point sent_at;
  std::chrono::system_clock::time_point received_at;  // none: nothing came
};

// Why the protocol cannot carry the request, or nothing when it can.
std::optional<std::string> refusal(const PendingRequest& request);

}  // namespace kv::app
