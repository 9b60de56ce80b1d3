/*
 * Runs net-snmp as an AgentX subagent on a thread of its own, which alone touches the site's
 * state. Other threads leave records, availability changes, alarm seeds and command answers in
 * Shared, under its mutex, and wake the thread through an eventfd. Each turn of Subagent::run
 * takes these over, updates the state that MibView answers from, sends waiting notifications,
 * expires SETs and then waits in select. A SET is delegated: act submits the command and leaves
 * the request open until complete finds it again by its token. finish_by asks the thread to stop
 * and waits a limited time for it.
 */
#include "app/snmp/snmp_agent.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

// clang-format off
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>
// clang-format on

#include "app/base/repeated_lines.h"
#include "app/base/setup_error.h"
#include "app/snmp/mib_view.h"
#include "app/snmp/set_command.h"
#include "app/store/alarm_tracker.h"
#include "record/record.h"

namespace kv::app {
namespace {

// What the poller hands over: a completed record, or a change of availability.
struct Event {
  // The unit's place in Shared::units, and so in AgentSite::units, which the Subagent fills in the
  // same order.
  std::size_t unit;
  bool is_record;
  // Read only when is_record is false; a record counts as an answer in itself.
  bool online;
  std::chrono::system_clock::time_point time;
  // Left empty for a change of availability.
  KV7120PD9HX2_Data_t record;
};

// A subagent that cannot keep up (its thread held in a connection to a master that does not
// answer) keeps the newest events only.
constexpr std::size_t kMostEvents = 256;
// Notifications wait for a master that takes them, the newest of them; a few go at a time, the
// master's answers read between them: sent all at once (a site's first records raise dozens),
// both ends would stop on a full socket, each waiting for the other to read.
constexpr std::size_t kMostWaitingNotifications = 1024;
constexpr std::size_t kNotificationsPerTurn = 16;

struct CommandReply {
  // The key of the waiting SET in Subagent::sets.
  std::uint64_t token;
  CommandAnswer answer;
};

}  // namespace

// What the poller's thread, the command answers and the subagent's thread share, under `mutex`;
// the thread keeps it alive for as long as it runs, also past the sink.
struct SnmpAgent::Shared {
  // Settings, units, commands and log are filled in before the thread starts and stay as they are,
  // so both sides read them without the lock.
  SnmpSettings settings;
  std::vector<std::pair<std::string, int>> units;
  // Not owned, and may be nullptr: a SET then fails in act.
  CommandEntry* commands;
  Log log;
  int wake = -1;  // an eventfd, counted up when there is something to take

  std::mutex mutex;
  // Signalled once, when the Subagent has been destroyed, for finish_by to wait on.
  std::condition_variable ended_changed;
  std::deque<Event> events;
  std::vector<CommandReply> replies;
  // By unit name, then alarm key: the UTC second at which the alarm was raised.
  std::map<std::string, std::map<std::string, std::int64_t>> seeds;
  bool stop = false;
  bool ended = false;
  // Whether the eventfd was written since the mailbox was last taken; further wake-ups until then
  // need no write.
  bool woken = false;
  // Atomic because SnmpAgent::registered() reads it without the lock.
  std::atomic<bool> registered{false};

  // Under the lock.
  void wake_up() {
    // take_mailbox clears the flag and empties the counter under the same lock, so something added
    // after that always writes again and no wake-up is lost.
    if (woken) return;
    woken = true;
    const std::uint64_t one = 1;
    if (::write(wake, &one, sizeof one) < 0) return;  // it can only be saturated
  }

  ~Shared() {
    // Runs when the last owner lets go, the SnmpAgent or its thread, so a detached thread keeps
    // its descriptor.
    if (wake >= 0) ::close(wake);
  }
};

namespace {

Oid oid_from(const oid* name, std::size_t length) {
  return Oid(name, name + length);
}

// A copy in net-snmp's element type. Callers hold it in a named vector for as long as net-snmp
// reads its data().
std::vector<oid> net_oid(const Oid& from) {
  return std::vector<oid>(from.begin(), from.end());
}

// net-snmp copies the bytes into the variable, so locals may be passed. Lengths are in bytes: an
// object id's is its count of numbers times sizeof(oid).
void set_value(netsnmp_variable_list* variable, const SnmpValue& value) {
  switch (value.type) {
    case SnmpValue::Type::integer: {
      const long number = value.number;
      snmp_set_var_typed_value(variable, ASN_INTEGER, &number, sizeof number);
      return;
    }
    case SnmpValue::Type::timeticks: {
      const u_long ticks = static_cast<u_long>(value.number);
      snmp_set_var_typed_value(variable, ASN_TIMETICKS, &ticks, sizeof ticks);
      return;
    }
    case SnmpValue::Type::octets:
      snmp_set_var_typed_value(variable, ASN_OCTET_STR, value.octets.data(), value.octets.size());
      return;
    case SnmpValue::Type::object_id: {
      const std::vector<oid> object = net_oid(value.object);
      snmp_set_var_typed_value(variable, ASN_OBJECT_ID, object.data(), object.size() * sizeof(oid));
      return;
    }
  }
}

int error_of(SetRefusal refusal) {
  switch (refusal) {
    case SetRefusal::not_writable:
      return SNMP_ERR_NOTWRITABLE;
    case SetRefusal::wrong_type:
      return SNMP_ERR_WRONGTYPE;
    case SetRefusal::wrong_value:
      return SNMP_ERR_WRONGVALUE;
  }
  return SNMP_ERR_GENERR;
}

// A notification to send: what it tells of and when.
struct Notice {
  Notification kind;
  // The unit's place in AgentSite::units.
  std::size_t unit;
  const view::Point* alarm;  // nullptr for a unit's availability
  std::chrono::system_clock::time_point time;
};

// The subagent itself, on its thread: net-snmp's agent, the site's state it answers from, the
// SETs that wait for the unit.
class Subagent {
 public:
  // Copies the units in their given order, since events refer to them by position, and calls
  // units_changed only when all are in, as the row lists are made from them.
  explicit Subagent(SnmpAgent::Shared& mailbox)
      : shared(mailbox), view(mailbox.settings.arc), log(mailbox.log) {
    state.site = shared.settings.site;
    state.update_rate_ms = shared.settings.update_rate_ms;
    for (const auto& [name, slave] : shared.units) {
      AgentUnit unit;
      unit.name = name;
      unit.slave = slave;
      state.units.push_back(std::move(unit));
    }
    state.units_changed();
  }

  void run();

 private:
  struct PendingSet {
    // net-snmp's hold on the open request; complete frees it.
    netsnmp_delegated_cache* cache;
    // When expire_sets gives up on the unit, set_bound after the command was submitted.
    std::chrono::steady_clock::time_point deadline;
    // The unit's name, for the log lines written when the SET ends.
    std::string unit;
  };

  // The three callbacks are static because net-snmp calls plain functions; they get the object
  // back through the pointer registered with them.
  static int handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
                    netsnmp_agent_request_info* info, netsnmp_request_info* requests);
  static int on_log(int, int, void* message, void* self);
  static int on_session(int, int event, void*, void* self);

  void start();
  void wait_once(bool at_once);
  bool take_mailbox();
  void apply(const Event& event);
  void notify(const Notice& notice);
  void send(const Notice& notice);
  // Sends the next few waiting notifications; whether more wait.
  bool send_waiting();
  void reserve(netsnmp_agent_request_info* info, netsnmp_request_info* request);
  void act(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
           netsnmp_agent_request_info* info, netsnmp_request_info* request);
  std::optional<std::pair<std::size_t, SetCommand>> command_of(netsnmp_request_info* request);
  void complete(std::uint64_t token, int error);
  void expire_sets(bool all);
  void said(int priority, std::string line);

  SnmpAgent::Shared& shared;
  MibView view;
  AgentSite state;
  AlarmTracker alarms;
  RepeatedLines repeated;
  Log log;
  // For this thread; Shared::registered tells the others the same.
  bool connected = false;
  // The SETs still to be answered, by token. An entry leaves only through complete, so each
  // request is answered once.
  std::map<std::uint64_t, PendingSet> sets;
  // Tokens are not used again, so an answer that comes too late matches no newer SET.
  std::uint64_t next_token = 1;
  std::deque<Notice> waiting;
  // Notifications pushed out of the full queue since the last warning about them.
  std::size_t dropped = 0;
};

// Priorities are syslog's, where a larger number is less severe: whatever is above LOG_ERR goes to
// the debug log.
void Subagent::said(int priority, std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return;
  // net-snmp's own words: its connection attempts and the like are details; only its errors
  // are shown, each once an hour at most.
  if (priority > LOG_ERR) return log.debug("snmp: " + line);
  for (const std::string& shown : repeated.seen(line, RepeatedLines::Clock::now())) {
    log.warning("snmp: " + shown);
  }
}

int Subagent::on_log(int, int, void* message, void* self) {
  const auto* logged = static_cast<const snmp_log_message*>(message);
  // A missing message becomes an empty line, which said drops.
  static_cast<Subagent*>(self)->said(logged->priority, logged->msg != nullptr ? logged->msg : "");
  return 0;
}

// Follows the AgentX session. `connected` decides whether send_waiting sends or keeps its
// notifications.
int Subagent::on_session(int, int event, void*, void* self) {
  Subagent& agent = *static_cast<Subagent*>(self);
  const std::string& master = agent.shared.settings.agentx;
  if (event == SNMPD_CALLBACK_INDEX_START) {
    agent.connected = true;
    agent.shared.registered = true;
    agent.log.info("snmp: registered with the AgentX master at " + master);
  } else if (event == SNMPD_CALLBACK_INDEX_STOP) {
    agent.connected = false;
    agent.shared.registered = false;
    agent.log.warning("snmp: the AgentX master at " + master + " is gone; registering again " +
                      "once it is back (tried every " + std::to_string(SnmpAgent::kPingSeconds) +
                      " s)");
  }
  return 0;
}

// The steps have an order: callbacks first, so that a session opened during the start is noticed;
// the options before init_agent, which works from them; the registrations between init_agent and
// init_snmp.
void Subagent::start() {
  // From here on net-snmp's messages go to on_log and not to its own outputs.
  snmp_disable_log();
  snmp_enable_calllog();
  snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, on_log, this);
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, on_session, this);
  snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, on_session, this);
  // 1 makes this process a subagent, not a master.
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
  // Timers without SIGALRM, which would reach whichever thread of kvhost's.
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
  // Everything comes from kvhost's settings: no configuration files, no state kept on disk, no
  // MIB modules read (the subagent answers by number).
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  // A writable array, because netsnmp_config_remember takes a char*.
  static char no_mibs[] = "mibs :";
  netsnmp_config_remember(no_mibs);
  netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                        shared.settings.agentx.c_str());
  init_agent("kvhost");
  // After init_agent, which sets its own default.
  netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                     SnmpAgent::kPingSeconds);
  for (const Oid& root : view.roots()) {
    const std::vector<oid> name = net_oid(root);
    // Only kvhost's own subtree can be opened for writing; the standard tables are read-only
    // whatever the settings say.
    const bool own = root == view.arc();
    netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
        own ? "kvhost" : "kvhost-entity", handle, name.data(), name.size(),
        own && shared.settings.writable ? HANDLER_CAN_RWRITE : HANDLER_CAN_RONLY);
    // This is how handle, a static function, finds the Subagent again.
    registration->my_reg_void = this;
    // The master waits this long for an answer: a SET's waits for the unit.
    registration->timeout = static_cast<int>(shared.settings.set_bound.count()) + 2;
    netsnmp_register_handler(registration);
  }
  init_snmp("kvhost");
  // on_session may have run by now, if the master was there; the warning is for the other case.
  if (!connected) {
    log.warning("snmp: no AgentX master at " + shared.settings.agentx +
                " yet; registering once it is there (tried every " +
                std::to_string(SnmpAgent::kPingSeconds) + " s)");
  }
}

// Answers a batch of requests of one mode. Errors are set on the single request and the return
// value stays NOERROR, so one bad OID does not spoil the others.
int Subagent::handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
                     netsnmp_agent_request_info* info, netsnmp_request_info* requests) {
  Subagent& agent = *static_cast<Subagent*>(registration->my_reg_void);
  const Oid root = oid_from(registration->rootoid, registration->rootoid_len);
  for (netsnmp_request_info* request = requests; request != nullptr; request = request->next) {
    // Such a request has its answer already and must not be overwritten.
    if (request->processed) continue;
    netsnmp_variable_list* variable = request->requestvb;
    const Oid asked = oid_from(variable->name, variable->name_length);
    switch (info->mode) {
      case MODE_GET:
        if (std::optional<SnmpValue> value = agent.view.get(agent.state, asked)) {
          set_value(variable, *value);
        } else {
          // An exception in this variable's place, not an error of the whole response.
          netsnmp_set_request_error(info, request, SNMP_NOSUCHINSTANCE);
        }
        break;
      case MODE_GETNEXT:
        // Nothing after it here: the agent goes on to the next registration.
        if (std::optional<MibView::Next> next =
                agent.view.next(agent.state, root, asked, request->inclusive != 0)) {
          // GETNEXT answers with the OID it found, so the variable's name is replaced as well as
          // its value. The search used `asked`, a copy of the old name.
          const std::vector<oid> name = net_oid(next->oid);
          snmp_set_var_objid(variable, name.data(), name.size());
          set_value(variable, next->value);
        }
        break;
      // The first phase of a SET: an error set here ends the whole SET before any of its commands
      // is submitted.
      case MODE_SET_RESERVE1:
        agent.reserve(info, request);
        break;
      // The phase that acts, reached once the variables of the SET have passed the checks.
      case MODE_SET_ACTION:
        agent.act(handler, registration, info, request);
        break;
      default:  // the other phases of a SET: each command is one of its own, undone by none
        break;
    }
  }
  return SNMP_ERR_NOERROR;
}

// Finds the unit and the command that a SET's variable asks for. Nothing at all means that the OID
// cannot be written; a pair without a command carries the reason for refusing the value. Both
// reserve and act call it, as nothing is kept between the two phases.
std::optional<std::pair<std::size_t, SetCommand>> Subagent::command_of(
    netsnmp_request_info* request) {
  const netsnmp_variable_list* variable = request->requestvb;
  const std::optional<MibView::Cell> cell =
      view.value_cell(state, oid_from(variable->name, variable->name_length));
  if (!shared.settings.writable || !cell || !writable_point(*cell->point)) return std::nullopt;
  SetValue value;
  if (variable->type == ASN_INTEGER) {
    value.is_integer = true;
    value.number = *variable->val.integer;
  } else if (variable->type == ASN_OCTET_STR) {
    // The length comes from the variable, as the octets need not end in a zero.
    value.text.assign(reinterpret_cast<const char*>(variable->val.string), variable->val_len);
  } else {
    // A type other than INTEGER and OCTET STRING fits no writable point, so set_command is not
    // asked.
    return std::make_pair(cell->unit, SetCommand{std::nullopt, SetRefusal::wrong_type});
  }
  return std::make_pair(cell->unit, set_command(*cell->point, value, shared.settings.limits));
}

// Only checks and starts nothing, so refusing here leaves the unit untouched.
void Subagent::reserve(netsnmp_agent_request_info* info, netsnmp_request_info* request) {
  const auto found = command_of(request);
  if (!found) return void(netsnmp_set_request_error(info, request, SNMP_ERR_NOTWRITABLE));
  if (!found->second.command) {
    netsnmp_set_request_error(info, request, error_of(found->second.refusal));
  }
}

// Submits the command and returns without waiting for the unit, since waiting here would stop the
// thread from answering other requests. The answer comes back through the mailbox.
void Subagent::act(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
                   netsnmp_agent_request_info* info, netsnmp_request_info* request) {
  const auto found = command_of(request);
  if (!found || !found->second.command || shared.commands == nullptr) {
    return void(netsnmp_set_request_error(info, request, SNMP_ERR_COMMITFAILED));
  }
  const std::string& unit = state.units[found->first].name;
  const std::uint64_t token = next_token++;
  // Keeps what is needed to find the request again after this call returns.
  netsnmp_delegated_cache* cache =
      netsnmp_create_delegated_cache(handler, registration, info, request, nullptr);
  // Holds back net-snmp's response until complete takes the mark off.
  request->delegated = REQUEST_IS_DELEGATED;
  SnmpAgent::Shared* mailbox = &shared;
  // The callback may run on another thread, so it touches only the mailbox, under its lock, and
  // not `sets` or net-snmp.
  const bool queued = shared.commands->submit(
      unit, *found->second.command, "over SNMP", [mailbox, token](const CommandAnswer& answer) {
        const std::lock_guard<std::mutex> lock(mailbox->mutex);
        mailbox->replies.push_back({token, answer});
        mailbox->wake_up();
      });
  // Entering the SET after submit is early enough: an answer that is quicker stays in the mailbox
  // until this thread takes it, after this function has returned.
  sets[token] = {cache, std::chrono::steady_clock::now() + shared.settings.set_bound, unit};
  if (!queued) {
    log.about(unit).warning("SNMP SET refused: too many commands wait already");
    // Goes through complete like any other ending, which removes the entry and frees the cache.
    complete(token, SNMP_ERR_COMMITFAILED);
  }
}

// Ends a waiting SET, with an error or with success. The response itself goes out at the next
// netsnmp_check_outstanding_agent_requests, which run and wait_once call.
void Subagent::complete(std::uint64_t token, int error) {
  const auto found = sets.find(token);
  if (found == sets.end()) return;  // answered already: it waited too long
  netsnmp_delegated_cache* cache = found->second.cache;
  // The cache pointer is copied out first, as erasing destroys the entry.
  sets.erase(found);
  // The master may have given up on the request meanwhile: then it is gone.
  if (netsnmp_handler_check_cache(cache) != nullptr) {
    if (error != SNMP_ERR_NOERROR)
      netsnmp_set_request_error(cache->reqinfo, cache->requests, error);
    cache->requests->delegated = REQUEST_IS_NOT_DELEGATED;
  }
  // Freed in both cases, also when the request is gone.
  netsnmp_free_delegated_cache(cache);
}

// Fails the SETs whose bound has passed, or all of them at the end. Only the SNMP request is given
// up: the command is not withdrawn, and its late answer finds no token. The registration's timeout
// is 2 s longer than the bound, so with a bound of 30 s the master waits 32 s and this answer
// comes first.
void Subagent::expire_sets(bool all) {
  const auto now = std::chrono::steady_clock::now();
  // Collected first, because complete erases from `sets`, which would invalidate the iterator of a
  // loop over it.
  std::vector<std::pair<std::uint64_t, std::string>> due;
  for (const auto& [token, set] : sets) {
    if (all || set.deadline <= now) due.emplace_back(token, set.unit);
  }
  for (const auto& [token, unit] : due) {
    if (!all) {
      log.about(unit).warning("SNMP SET: the unit's answer did not come within " +
                              std::to_string(shared.settings.set_bound.count()) + " s");
    }
    complete(token, SNMP_ERR_COMMITFAILED);
  }
}

// Builds the notification's variables and passes them to net-snmp. The time is the event's, so a
// notification that had to wait for the master still tells when the thing happened.
void Subagent::send(const Notice& notice) {
  const AgentUnit& unit = state.units[notice.unit];
  const Oid& arc = view.arc();
  netsnmp_variable_list* variables = nullptr;
  // net-snmp copies name and value, so the vectors may go at the end of the call. The name's
  // length counts numbers, the value's counts bytes.
  const auto add_oid = [&](const Oid& name, const Oid& value) {
    const std::vector<oid> n = net_oid(name);
    const std::vector<oid> v = net_oid(value);
    snmp_varlist_add_variable(&variables, n.data(), n.size(), ASN_OBJECT_ID,
                              reinterpret_cast<const u_char*>(v.data()), v.size() * sizeof(oid));
  };
  const auto add_text = [&](KvhostObject object, const std::string& text) {
    // The objects are sent as scalars, hence the .0 after each.
    const std::vector<oid> n = net_oid(oid_of(object_oid(arc, object), {0}));
    snmp_varlist_add_variable(&variables, n.data(), n.size(), ASN_OCTET_STR,
                              reinterpret_cast<const u_char*>(text.data()), text.size());
  };
  // snmpTrapOID leads the list and says which notification this is: a kind of 1 is sent as
  // arc.0.1.
  add_oid(kSnmpTrapOid, oid_of(arc, {0, static_cast<std::uint32_t>(notice.kind)}));
  add_text(KvhostObject::site, state.site);
  add_text(KvhostObject::notified_unit, unit.name);
  // A unit's availability has no alarm, so its notification goes without these two variables.
  if (notice.alarm != nullptr) {
    add_text(KvhostObject::notified_alarm_key, notice.alarm->key);
    add_text(KvhostObject::notified_gloss, notice.alarm->gloss);
  }
  add_text(KvhostObject::notified_time, date_and_time(notice.time));
  send_v2trap(variables);
  // The list still belongs to this function after sending.
  snmp_free_varbind(variables);
}

// Only queues. When the queue is full the oldest makes room and is counted for the warning in
// send_waiting.
void Subagent::notify(const Notice& notice) {
  if (waiting.size() == kMostWaitingNotifications) {
    waiting.pop_front();
    ++dropped;
  }
  waiting.push_back(notice);
}

bool Subagent::send_waiting() {
  // False although some may wait: true would make run poll without a pause until the master is
  // back.
  if (!connected) return false;
  if (dropped > 0) {
    log.warning("snmp: " + std::to_string(dropped) + " notifications dropped, too many waited");
    dropped = 0;
  }
  // 40 waiting notifications go out as 16, 16 and 8 over three turns, with the master's messages
  // read in between.
  for (std::size_t sent = 0; sent < kNotificationsPerTurn && !waiting.empty(); ++sent) {
    send(waiting.front());
    waiting.pop_front();
  }
  return !waiting.empty();
}

// Brings the state up to date with one event and queues the notifications it calls for. `rows`
// notes whether the lists of rows may have changed.
void Subagent::apply(const Event& event) {
  AgentUnit& unit = state.units[event.unit];
  bool rows = false;
  if (!event.is_record) {
    rows = unit.has_values;
    unit.answering = event.online;
    // The last record must not be served once the unit is offline: its value rows go, and coming
    // online does not bring them back before a new record does. Raised alarms stay listed
    // meanwhile, as only a record's changes clear them.
    if (!event.online) unit.has_values = false;
    notify({event.online ? Notification::unit_online : Notification::unit_offline, event.unit,
            nullptr, event.time});
  } else {
    // The first record since the start or since the unit was offline adds its value row.
    rows = !unit.has_values;
    unit.record = event.record;
    unit.time = event.time;
    // At least 1, because 0 ticks mean that no cycle has completed, as kvhost_column_value reads
    // it.
    unit.ticks = std::max<unsigned long>(1, netsnmp_get_agent_uptime());
    unit.answering = true;
    unit.has_values = true;
    const std::int64_t seconds =
        std::chrono::duration_cast<std::chrono::seconds>(event.time.time_since_epoch()).count();
    for (const AlarmChange& change : alarms.changes(unit.name, seconds, event.record)) {
      rows = true;
      if (change.raised) {
        // Keyed by column, which gives the second number of an alarm row's index.
        unit.raised[value_column(*change.alarm)] = change.time;
      } else {
        unit.raised.erase(value_column(*change.alarm));
      }
      notify({change.raised ? Notification::alarm_raised : Notification::alarm_cleared, event.unit,
              change.alarm, event.time});
    }
  }
  // A record that changes no alarm needs no new rows for a unit already listed: the column
  // functions read the record itself at each request.
  if (rows) state.rows_changed();
}

// Empties the mailbox and works through what it held; returns whether to stop. What arrived
// together with the stop is still applied.
bool Subagent::take_mailbox() {
  std::deque<Event> events;
  std::vector<CommandReply> replies;
  std::map<std::string, std::map<std::string, std::int64_t>> seeds;
  bool stop = false;
  {
    // Held only for the swaps, so the poller does not wait while the events are worked through.
    const std::lock_guard<std::mutex> lock(shared.mutex);
    events.swap(shared.events);
    replies.swap(shared.replies);
    seeds.swap(shared.seeds);
    stop = shared.stop;
    shared.woken = false;
    std::uint64_t count = 0;
    if (::read(shared.wake, &count, sizeof count) < 0) count = 0;  // nothing was counted
  }
  // Seeds go before events, so that the tracker knows the alarms raised earlier before it compares
  // the first record. They queue no notification.
  for (const auto& [name, raised] : seeds) {
    alarms.seed(name, raised);
    for (AgentUnit& unit : state.units) {
      if (unit.name != name) continue;
      for (const auto& [key, since] : raised) {
        // Keys that name no point, or a point that is not an alarm, add no row.
        if (const view::Point* point = view::find_point(key); point != nullptr && point->alarm) {
          unit.raised[value_column(*point)] = since;
        }
      }
    }
    state.rows_changed();
  }
  for (const Event& event : events) apply(event);
  for (const CommandReply& reply : replies) {
    const auto found = sets.find(reply.token);
    // The SET was answered when its bound passed; this answer comes too late for it.
    if (found == sets.end()) continue;
    const Log unit_log = log.about(found->second.unit);
    if (!reply.answer.outcome) unit_log.warning("SNMP SET refused: " + reply.answer.refusal);
    // Only a confirmed command counts as success for the master; any other outcome, or none, is a
    // failed commit.
    const bool confirmed = reply.answer.outcome == CommandOutcome::confirmed;
    complete(reply.token, confirmed ? SNMP_ERR_NOERROR : SNMP_ERR_COMMITFAILED);
  }
  return stop;
}

// Waits for the master, a timer of net-snmp's, the poller or the bound of a SET, whichever
// comes first (`at_once`: only looks), and handles what came.
void Subagent::wait_once(bool at_once) {
  // select wants the highest descriptor plus 1; snmp_select_info raises it for net-snmp's own.
  int highest = shared.wake + 1;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(shared.wake, &readable);
  // The longest wait. With `block` at 0, snmp_select_info only shortens it, to its next timer.
  timeval timeout{1, 0};
  int block = 0;
  snmp_select_info(&highest, &readable, &timeout, &block);
  const auto now = std::chrono::steady_clock::now();
  // Without a waiting SET this is never the earlier time, and net-snmp's timeout stands.
  auto until = std::chrono::steady_clock::time_point::max();
  for (const auto& [token, set] : sets) until = std::min(until, set.deadline);
  if (until <
      now + std::chrono::seconds(timeout.tv_sec) + std::chrono::microseconds(timeout.tv_usec)) {
    // A deadline 0.3 s away gives 0 s and 300000 us. One already past is raised to zero, as select
    // refuses a negative timeout.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        std::max(until - now, std::chrono::steady_clock::duration::zero()));
    timeout.tv_sec = static_cast<time_t>(left.count() / 1000000);
    timeout.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  }
  if (at_once) timeout = {0, 0};
  const int ready = select(highest, &readable, nullptr, nullptr, &timeout);
  // If select fails, say interrupted by a signal, the set has no defined content, so neither
  // branch runs. The eventfd may be among the readable ones; take_mailbox reads it on the next
  // turn.
  if (ready > 0) {
    snmp_read(&readable);
  } else if (ready == 0) {
    snmp_timeout();
  }
  // Runs net-snmp's timers, among them the attempts to reach the master: with signals turned off
  // in start, nothing else would.
  run_alarms();
  netsnmp_check_outstanding_agent_requests();
}

// The thread's loop. The mailbox comes before expire_sets, so an answer that is already there wins
// over its SET's bound. A stop leaves the loop before send_waiting, so notifications still queued
// then are not sent.
void Subagent::run() {
  start();
  while (!take_mailbox()) {
    const bool more = send_waiting();
    expire_sets(false);
    // Sends the responses of the SETs that were just completed, before the wait.
    netsnmp_check_outstanding_agent_requests();
    // While more notifications wait it only looks, so that the next few follow without delay.
    wait_once(more);
  }
  // The SETs still waiting fail now, and the master hears so before the subagent closes.
  expire_sets(true);
  netsnmp_check_outstanding_agent_requests();
  // Before the shutdown, which frees the client data of the callbacks left: this object.
  snmp_unregister_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, on_log, this, 1);
  snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, on_session, this,
                           1);
  snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, on_session, this,
                           1);
  snmp_shutdown("kvhost");
}

}  // namespace

// Fills Shared in before the thread starts, which is why its settings need no lock later.
SnmpAgent::SnmpAgent(SnmpSettings settings, const std::vector<std::pair<std::string, int>>& units,
                     CommandEntry* commands, const Log& log)
    : shared(std::make_shared<Shared>()) {
  shared->settings = std::move(settings);
  shared->units = units;
  shared->commands = commands;
  shared->log = log;
  // Non-blocking, so that take_mailbox can read it when nothing was counted.
  shared->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // An fd_set has no room for a descriptor of FD_SETSIZE or more; FD_SET would write outside it.
  if (shared->wake < 0 || shared->wake >= FD_SETSIZE) {
    throw SetupError("snmp: no descriptor to wake the subagent with");
  }
  // The thread holds its own share and not `this`, since it may outlive the SnmpAgent when
  // finish_by detaches it.
  std::shared_ptr<Shared> mine = shared;
  thread = std::thread([mine] {
    pthread_setname_np(pthread_self(), "kvhost-snmp");
    {
      // The block destroys the Subagent before `ended` is set, so whoever sees `ended` knows that
      // it is gone.
      Subagent agent(*mine);
      agent.run();
    }
    const std::lock_guard<std::mutex> lock(mine->mutex);
    mine->ended = true;
    mine->ended_changed.notify_all();
  });
}

SnmpAgent::~SnmpAgent() {
  // A std::thread destroyed while joinable would end the process; finish_by either joins or
  // detaches it.
  if (!finished) finish_by(std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
}

bool SnmpAgent::registered() const {
  return shared->registered;
}

void SnmpAgent::seed_alarms(const std::string& unit,
                            const std::map<std::string, std::int64_t>& raised) {
  const std::lock_guard<std::mutex> lock(shared->mutex);
  // A second seed for the same unit, before the first is taken, replaces it.
  shared->seeds[unit] = raised;
  shared->wake_up();
}

// Called from outside the thread: it converts the record and finds the unit before taking the
// lock, then only queues. A record that cannot be converted, or of an unknown unit, is passed over
// and still counts as done.
bool SnmpAgent::cycle_completed(const CompletedCycle& cycle) {
  const std::optional<KV7120PD9HX2_Data_t> record = record_of(cycle.record);
  if (!record) return true;
  std::size_t unit = 0;
  while (unit < shared->units.size() && shared->units[unit].first != cycle.unit) ++unit;
  if (unit == shared->units.size()) return true;
  const std::lock_guard<std::mutex> lock(shared->mutex);
  // On a full queue the oldest event goes, since a later record replaces an earlier one's values
  // anyway.
  if (shared->events.size() == kMostEvents) shared->events.pop_front();
  shared->events.push_back({unit, true, true, cycle.time, *record});
  shared->wake_up();
  return true;
}

void SnmpAgent::unit_availability(const std::string& name, bool online) {
  std::size_t unit = 0;
  while (unit < shared->units.size() && shared->units[unit].first != name) ++unit;
  if (unit == shared->units.size()) return;
  const std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->events.size() == kMostEvents) shared->events.pop_front();
  // No time is handed over with the change, so the moment of this call stands for it.
  shared->events.push_back({unit, false, online, std::chrono::system_clock::now(), {}});
  shared->wake_up();
}

// Only the first call does anything, so the destructor may follow an earlier call.
void SnmpAgent::finish_by(std::chrono::steady_clock::time_point deadline) {
  if (finished) return;
  finished = true;
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->stop = true;
  shared->wake_up();
  // Waiting releases the mutex, which the thread needs to see the stop and to set `ended`. The
  // condition is also tested before waiting, so an end that came earlier is not missed.
  const bool ended =
      shared->ended_changed.wait_until(lock, deadline, [&] { return shared->ended; });
  lock.unlock();
  if (ended) {
    thread.join();
  } else {
    thread.detach();  // held in a connection that does not end: left to the end of the process
  }
}

}  // namespace kv::app
