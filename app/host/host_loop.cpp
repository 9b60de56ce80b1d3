/*
 * Carries a device's requests to its unit and the answers back. A call into the device leaves a
 * request on the bus; exchanges() takes it, performs it on the line and hands the answer to
 * process_payload, which may leave the next one there. So the run goes on until the device returns
 * 0, the bus is empty, an exchange fails, or a stop or pause comes between two exchanges. A
 * request taken but not performed stays in `next` for the following drive().
 */
#include "app/host/host_loop.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/host/plugin_output.h"
#include "app/line/retried_exchange.h"
#include "smd/sp_modbus.h"

namespace kv::app {

std::string describe(const ExchangeFailure& failure) {
  return "step " + std::to_string(failure.step) + " (" + failure.request +
         "): " + failure.error.text + ", " + std::to_string(failure.attempts) +
         (failure.attempts == 1 ? " attempt" : " attempts");
}

HostLoop::HostLoop(SPModbus& modbus_device, LineBus& device_bus, ModbusLine& serial_line,
                   int slave_address, int retry_count, std::function<bool()> stop,
                   PluginLines* lines)
    : device(modbus_device),
      bus(device_bus),
      line(serial_line),
      slave(slave_address),
      retries(retry_count),
      stop_requested(std::move(stop)),
      plugin_lines(lines) {}

void HostLoop::start_cycle() {
  // Must come before RefreshStatus(): clearing the bus afterwards would drop the request that call
  // has just issued.
  forget_request();
  const PluginCall call(plugin_lines, PluginCall::Said::when_collected);
  device.RefreshStatus();
}

void HostLoop::forget_request() {
  bus.clear();
  next.reset();
  answers_taken = 0;
}

RunOutcome HostLoop::drive(const std::function<bool()>& pause) {
  RunOutcome outcome = exchanges(pause);
  // What the device wrote meanwhile is said before its caller says how the run went.
  if (plugin_lines != nullptr) plugin_lines->collect();
  return outcome;
}

RunOutcome HostLoop::exchanges(const std::function<bool()>& pause) {
  RunOutcome outcome;
  for (;;) {
    // The bus is asked only when no request was kept. The request is taken before the stop and
    // pause checks, so that an idle device ends the run without asking either.
    if (!next) next = bus.take();
    if (!next) return outcome;
    if (stopping()) {
      outcome.status = RunOutcome::Status::stopped;
      return outcome;
    }
    if (pause && pause()) {
      outcome.status = RunOutcome::Status::yielded;
      return outcome;
    }
    const std::optional<PendingRequest> request = std::move(next);
    // Moving from an optional leaves it engaged: without this reset the next turn would perform
    // the emptied request instead of asking the bus.
    next.reset();
    AnswerData answer;
    int attempts = 0;
    if (std::optional<LineError> error = perform(*request, answer, attempts)) {
      // A failure that comes while a stop is asked for counts as stopped, and the device's
      // on_error() is not called for it.
      if (error->fault == LineFault::interrupted || stopping()) {
        outcome.status = RunOutcome::Status::stopped;
        return outcome;
      }
      outcome.status = RunOutcome::Status::failed;
      // The step is read before on_error() runs, so the report holds the one the exchange failed
      // at.
      outcome.failure = {device.step, describe(*request), std::move(*error), attempts};
      const PluginCall call(plugin_lines, PluginCall::Said::when_collected);
      device.on_error();
      return outcome;
    }
    ++outcome.exchanges;
    int handled = 0;
    {
      // One call per exchange: its output waits in the pipe for the end of the run.
      const PluginCall call(plugin_lines, PluginCall::Said::when_collected);
      handled = hand_over(*request, answer);
    }
    if (handled == 0) {
      outcome.status = RunOutcome::Status::answered;
      return outcome;
    }
  }
  return outcome;
}

std::optional<LineError> HostLoop::perform(const PendingRequest& request, AnswerData& answer,
                                           int& attempts) {
  // Set before each exchange, since another device's loop may have addressed its own slave on this
  // line in between.
  line.address(slave);
  return retried_exchange(
      line, request, answer, retries, attempts, [this] { return stopping(); }, answers_taken > 0);
}

int HostLoop::deliver(const PendingRequest& request, const AnswerData& answer) {
  const PluginCall call(plugin_lines);
  return hand_over(request, answer);
}

int HostLoop::hand_over(const PendingRequest& request, const AnswerData& answer) {
  ++answers_taken;
  if (request.kind == ModbusRequestKind::read_bits) {
    // An answer longer than the buffer is cut, and the device is told the cut count.
    const std::size_t count = std::min(answer.coils.size(), sizeof device.coil_buffer);
    std::memcpy(device.coil_buffer, answer.coils.data(), count);
    return device.process_payload(SPModbus::TAB_BITS, static_cast<unsigned>(count));
  }
  // Each word least significant byte first, as the device reads the buffer.
  auto* bytes = reinterpret_cast<unsigned char*>(device.register_buffer);
  const std::size_t count =
      std::min(answer.words.size(), sizeof device.register_buffer / sizeof(unsigned short));
  for (std::size_t i = 0; i < count; ++i) {
    // The word 0x1234 at i = 1 puts 0x34 in bytes[2] and 0x12 in bytes[3], whatever the host's
    // byte order.
    bytes[2 * i] = static_cast<unsigned char>(answer.words[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(answer.words[i] >> 8);
  }
  return device.process_payload(SPModbus::TAB_REGISTERS, static_cast<unsigned>(count));
}

}  // namespace kv::app
