/*
 * Answers Modbus requests for a set of simulated units. The serve loop takes one link at a time
 * from an endpoint, serve_link reads requests from it until it ends, and answer builds and sends
 * each reply, bent by whatever fault the plan decides. Unit models, the fault plan, the request
 * count and the one-time drop flag belong to the simulator, so they carry over from one connection
 * to the next. Options are expected to have passed invalid_reason before a Simulator is built from
 * them.
 */
#include "sim/simulator.h"

#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace kv::sim {
namespace {

constexpr int kLowestSlave = 1;
// A drifting unit catches up at most this much time at once (a line idle for longer).
constexpr long long kLongestCatchUp = 86400;
// Also the point where the address used for a wrong-slave answer wraps back to 1.
constexpr int kHighestSlave = 247;

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::none:
      return "answered";
    case Fault::drop:
      return "dropped";
    case Fault::corrupt:
      return "answered with a bad check";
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
  // With no stop descriptor the poll gets zero entries and is a plain sleep. It only looks at the
  // descriptor and reads nothing, so a stop stays visible to the next wait.
  pollfd stop{stop_fd, POLLIN, 0};
  const int ready = poll(&stop, stop_fd >= 0 ? 1 : 0, ms);
  return !(ready > 0 && (stop.revents & POLLIN));
}

bool contains(const std::vector<int>& list, int value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Checks run in order and the first problem found is the one reported.
std::string invalid_reason(const SimulatorOptions& options) {
  if (options.slaves.empty()) return "there is no slave address to answer to";
  for (auto slave = options.slaves.begin(); slave != options.slaves.end(); ++slave) {
    if (*slave < kLowestSlave || *slave > kHighestSlave) {
      return "slave address " + std::to_string(*slave) + " is outside 1 to 247";
    }
    // Searches only the entries before this one, so an address never matches itself: in {3, 5, 3}
    // the second 3 is reported.
    if (std::find(options.slaves.begin(), slave, *slave) != slave) {
      return "slave address " + std::to_string(*slave) + " is listed twice";
    }
  }
  for (int slave : options.silent) {
    if (!contains(options.slaves, slave)) {
      return "the silent slave " + std::to_string(slave) + " is not one of the slaves served";
    }
  }
  // A negative faulty slave names no particular unit and skips the check.
  if (options.faults.slave >= 0 && !contains(options.slaves, options.faults.slave)) {
    return "the faulty slave " + std::to_string(options.faults.slave) +
           " is not one of the slaves served";
  }
  if (const char* reason = FaultPlan::invalid_reason(options.faults)) return reason;
  // -1 means no drop at all; 0 is accepted and closes the connection before any request is read.
  if (options.drop_connection_after < -1) return "the answers before a drop must not be negative";
  return "";
}

// The unit list is filled only here, so the pointers unit_at hands out stay valid for the
// simulator's life.
Simulator::Simulator(const SimulatorOptions& simulator_options, std::ostream* log_stream)
    : options(simulator_options), log(log_stream), faults(simulator_options.faults) {
  for (int slave : options.slaves) {
    Unit unit{
        slave, contains(options.silent, slave), {}, nullptr, std::chrono::steady_clock::now()};
    // Seed 2 and slave 17 give 2017. Addresses stay below 1000, so units sharing a fault seed
    // still get different drift seeds.
    if (options.drift) {
      unit.drift =
          std::make_unique<UnitDrift>(options.faults.seed * 1000 + static_cast<unsigned>(slave));
      // Advancing by zero seconds moves nothing but puts every drifting measurement at its
      // operating value before the first request.
      unit.drift->advance(unit.model, 0);
    }
    units.push_back(std::move(unit));
  }
}

const UnitModel& Simulator::unit(int slave) const {
  for (const Unit& u : units) {
    if (u.slave == slave) return u.model;
  }
  throw std::out_of_range("no unit answers to slave address " + std::to_string(slave));
}

// Null for an address without a unit, which includes broadcast address 0, since valid slaves start
// at 1.
Simulator::Unit* Simulator::unit_at(int slave) {
  for (Unit& u : units) {
    if (u.slave == slave) return &u;
  }
  return nullptr;
}

// The link lives for one turn of the loop, so it is destroyed before the endpoint is asked for the
// next. Losing a connection leads to another turn, while losing a line that takes no connections
// ends the run with 1.
int Simulator::serve(Endpoint& endpoint, int stop_fd) {
  for (;;) {
    std::unique_ptr<Link> link;
    std::string error;
    switch (endpoint.next_link(stop_fd, link, error)) {
      case Endpoint::Next::link:
        break;
      case Endpoint::Next::stopped:
        return 0;
      case Endpoint::Next::failed:
        say(error);
        return 1;
    }
    const bool is_connection = endpoint.takes_connections();
    if (is_connection && options.verbose) say("a master connected");
    const LinkEnd end = serve_link(*link, is_connection, stop_fd);
    switch (end) {
      case LinkEnd::stopped:
        return 0;
      case LinkEnd::closed:
        if (!is_connection) {
          say("the line has closed");
          return 1;
        }
        if (options.verbose) say("the connection has ended");
        break;
      case LinkEnd::failed:
        if (!is_connection) {
          say("the line failed: " + link->error());
          return 1;
        }
        say("the connection failed: " + link->error());
        break;
    }
  }
}

Simulator::LinkEnd Simulator::serve_link(Link& link, bool is_connection, int stop_fd) {
  const bool may_drop = is_connection && options.drop_connection_after >= 0 && !dropped_once;
  int answered = 0;
  for (;;) {
    // Tested before receiving: with a limit of 2, the link closes right after the second answer
    // without reading a third request. The flag outlives the link, so later connections are left
    // alone.
    if (may_drop && answered == options.drop_connection_after) {
      dropped_once = true;
      if (options.verbose) say("dropping the connection");
      return LinkEnd::closed;
    }
    Frame request;
    switch (link.receive(request, stop_fd)) {
      case Link::Received::request:
        break;
      case Link::Received::garbled:
        if (options.verbose) say("a garbled request, not answered");
        continue;
      case Link::Received::closed:
        return LinkEnd::closed;
      case Link::Received::stopped:
        return LinkEnd::stopped;
      case Link::Received::failed:
        return LinkEnd::failed;
    }
    // Nobody answers a broadcast or an address without a unit; an unplugged unit sees nothing.
    Unit* unit = unit_at(request.slave);
    // Skipped requests are not counted and never reach the fault plan.
    if (unit == nullptr || unit->silent) continue;
    ++requests_read;
    // Only answers actually sent count towards the drop limit; dropped, interrupted or failed ones
    // do not.
    if (answer(link, request, *unit, stop_fd)) ++answered;
  }
}

// Time is caught up lazily, when a request arrives, rather than by a timer.
void Simulator::drift(Unit& unit) {
  if (!unit.drift) return;
  const auto now = std::chrono::steady_clock::now();
  const long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now - unit.drifted).count();
  if (seconds <= 0) return;
  // After 100000 idle seconds the model moves by 86400, yet the clock mark below moves by the full
  // 100000, so the excess is discarded instead of being replayed later.
  unit.drift->advance(unit.model, std::min(seconds, kLongestCatchUp));
  // Adds whole seconds rather than storing the current time, which keeps the fraction: requests at
  // 1.7 s and 3.4 s advance 1 s and then 2 s.
  unit.drifted += std::chrono::seconds(seconds);
}

// Returns true only when an answer was sent. Drift comes first so that the reply reads current
// measurements.
bool Simulator::answer(Link& link, const Frame& request, Unit& unit, int stop_fd) {
  drift(unit);
  const std::uint8_t* pdu = request.pdu.data();
  const std::size_t pdu_length = request.pdu.size();
  const RequestSpan span = span_of(pdu, pdu_length);
  const FaultDecision decision = faults.decide(span, unit.slave);
  note(unit.slave, span, decision.fault, decision.delay_ms);
  // Leaves before respond runs, so a dropped write does not change the model. The exception branch
  // below skips respond too.
  if (decision.fault == Fault::drop) return false;

  std::vector<std::uint8_t> answer_pdu;
  if (decision.fault == Fault::exception) {
    // An exception reply is the function code with its high bit set, then the code: function 0x03
    // becomes 0x83.
    answer_pdu = {static_cast<std::uint8_t>(pdu[0] | 0x80),
                  static_cast<std::uint8_t>(options.faults.exception_code)};
  } else {
    const Echo echo = decision.fault == Fault::wrong_echo ? Echo::other_value : Echo::faithful;
    answer_pdu = respond(unit.model, pdu, pdu_length, echo);
  }
  // The request has already been applied by now, so a stop during the delay loses the answer but
  // not a write.
  if (decision.delay_ms > 0 && !wait_unless_stopped(decision.delay_ms, stop_fd)) return false;

  // The next address up, wrapping at the top: 5 answers as 6, and 247 as 1.
  const int from =
      decision.fault == Fault::wrong_slave ? unit.slave % kHighestSlave + 1 : unit.slave;
  if (!link.send(answer_frame(link.framing(), request, from, answer_pdu, decision.fault),
                 stop_fd)) {
    say("cannot send the answer: " + link.error());
    return false;
  }
  return true;
}

// Logged before the delay and the send, so the line tells what was decided, not whether the answer
// went out.
void Simulator::note(int slave, const RequestSpan& span, Fault fault, int delay_ms) {
  if (!options.verbose || log == nullptr) return;
  *log << "simulator: slave " << slave << ", function " << span.function << " at " << span.first
       << " (" << span.count << "): " << fault_name(fault);
  if (delay_ms > 0) *log << " after " << delay_ms << " ms";
  *log << '\n';
}

// Not tied to the verbose option; callers test that themselves for routine messages.
void Simulator::say(const std::string& text) {
  if (log) *log << "simulator: " << text << '\n';
}

}  // namespace kv::sim
