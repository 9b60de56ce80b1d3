#pragma once

#include <functional>
#include <string>

#include "app/line/line_bus.h"
#include "app/line/modbus_line.h"

class SPModbus;

namespace kv::app {

class PluginLines;

// An exchange that failed for good: the step the device was at, what it asked for, why the
// last attempt failed and how many attempts were made.
struct ExchangeFailure {
  int step = 0;
  std::string request;
  LineError error{LineFault::timeout, ""};
  int attempts = 0;
};

struct RunOutcome {
  enum class Status {
    answered,   // the device reported the cycle or the command answer as handled
    failed,     // an exchange failed: reported through the device's on_error()
    idle,       // the device issued no further request without reporting an end
    stopped,    // a stop was asked for: between two exchanges, or during one
    yielded,    // paused between two exchanges, as asked: drive() again goes on from there
    abandoned,  // given up between two exchanges for a command to the same device
  };
  Status status = Status::idle;
  ExchangeFailure failure;  // when failed
  int exchanges = 0;        // answers handed to the device
};

// "step 23 (holding registers 700..707): no answer within 1000 ms, 2 attempts".
std::string describe(const ExchangeFailure& failure);

// The host's event loop for one device: takes the request the device issued, performs it on
// the line (retrying a timeout, a bad CRC or a bad answer `retries` times, the line settled
// before each retry; never an exception, the unit's answer, nor, once the cycle has taken
// answers, a line out of step or on RTU framing a bad answer: the answers taken are all in
// doubt), fills coil_buffer or register_buffer and calls process_payload, until the device
// returns 0.
// The exchanges go to `slave` on the line, which other devices' loops may share, one exchange
// at a time. Between two exchanges it can yield to its caller and be resumed later.
class HostLoop {
 public:
  // `plugin_lines`: where the plug-in's output of each call goes (PluginCall): that of a
  // drive() is said as it ends, that of a deliver() right after it; none: it is not caught.
  HostLoop(SPModbus& device, LineBus& bus, ModbusLine& line, int slave, int retries,
           std::function<bool()> stop_requested = {}, PluginLines* plugin_lines = nullptr);

  // RefreshStatus: the device asks for the first block of a cycle.
  void start_cycle();
  // The exchanges of whatever the device has asked for, until it reports an end or an
  // exchange fails. Before each exchange `pause` (when given) is asked whether its caller has
  // something else to do first: then drive() returns `yielded` at once, keeping the device's
  // request for the next drive(), which goes on where this one stopped. The caller never runs
  // inside a drive().
  RunOutcome drive(const std::function<bool()>& pause = {});
  // Drops the request kept by a yielded drive(): the device is about to be given a command.
  void forget_request();
  // Fills coil_buffer or register_buffer with the answer and calls process_payload.
  int deliver(const PendingRequest& request, const AnswerData& answer);

 private:
  RunOutcome exchanges(const std::function<bool()>& pause);
  int hand_over(const PendingRequest& request, const AnswerData& answer);
  std::optional<LineError> perform(const PendingRequest& request, AnswerData& answer,
                                   int& attempts);
  bool stopping() const { return stop_requested && stop_requested(); }

  SPModbus& device;
  LineBus& bus;
  ModbusLine& line;
  int slave;
  int retries;
  std::function<bool()> stop_requested;
  PluginLines* plugin_lines;
  std::optional<PendingRequest> next;  // taken from the bus, not yet performed
  // Answers handed to the device since the cycle or the command began: on RTU framing a sign
  // that the line is out of step then abandons the cycle rather than retrying.
  int answers_taken = 0;
};

}  // namespace kv::app
