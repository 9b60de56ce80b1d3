/*
 * Ties one plug-in device to a bus, a line and the host services, and runs its cycles and commands
 * through a HostLoop. Both constructors end in set_up(); they differ in whether the session owns
 * the line and the plug-in or borrows them. A cycle is start_cycle() and then run_cycle(), called
 * again for as long as it reports `yielded`; poll_cycle() does both without pausing. A command
 * drops whatever request a yielded cycle left, so that cycle has to be started anew.
 */
#include "app/host/host_session.h"

#include <chrono>
#include <exception>

#include "app/base/setup_error.h"
#include "app/host/unit_commands.h"
#include "app/host/view_fetch.h"
#include "smd/sp_modbus.h"

namespace kv::app {
namespace {

std::string choose_plugin(const std::string& path) {
  return path.empty() ? default_plugin_path() : path;
}

std::unique_ptr<PluginLines> plugin_lines_of(const SessionSetup& setup) {
  return setup.catch_plugin_output ? std::make_unique<PluginLines>(setup.log) : nullptr;
}

}  // namespace

HostSession::HostSession(const SessionSetup& setup, std::function<bool()> stop_requested)
    : plugin_lines(plugin_lines_of(setup)),
      host_services(setup.history, setup.log),
      own_line(std::make_unique<ModbusLine>(setup.line)),
      own_plugin(std::make_unique<LoadedPlugin>(choose_plugin(setup.plugin_path))),
      serial(own_line.get()),
      plugin(own_plugin.get()) {
  set_up(setup, std::move(stop_requested));
}

HostSession::HostSession(const SessionSetup& setup, ModbusLine& shared, const LoadedPlugin& loaded,
                         std::function<bool()> stop_requested)
    : plugin_lines(plugin_lines_of(setup)),
      host_services(setup.history, setup.log),
      serial(&shared),
      plugin(&loaded) {
  set_up(setup, std::move(stop_requested));
}

void HostSession::set_up(const SessionSetup& setup, std::function<bool()> stop_requested) {
  {
    const PluginCall call(plugin_lines.get());
    device_object = plugin->create_device();
  }
  // The plug-in may make another kind of device; the cast then gives null, and the session is
  // refused before anything uses the pointer.
  modbus = dynamic_cast<SPModbus*>(device_object.get());
  if (modbus == nullptr) throw SetupError("plug-in " + plugin->path() + " made no Modbus device");
  serial->watch_stop(setup.stop_fd);
  // A shared line says its comings and goings where its owner tells it to.
  if (own_line) serial->log_to(setup.log);
  // Bus and services are attached before Init and InitSetting, so the device has both by the time
  // it gets its settings.
  modbus->attach_bus(&bus);
  modbus->attach_services(&host_services);
  loop = std::make_unique<HostLoop>(*modbus, bus, *serial, setup.line.slave, setup.retries,
                                    std::move(stop_requested), plugin_lines.get());

  int accepted = 0;
  try {
    const PluginCall call(plugin_lines.get());
    modbus->Init(std::weak_ptr<SMDController>(), 0, setup.settings);
    accepted = modbus->InitSetting(setup.settings);
  } catch (const std::exception& error) {
    throw SetupError("plug-in " + plugin->path() + " rejected the settings: " + error.what());
  }
  // InitSetting has two ways to refuse: an exception, turned into a SetupError above, or a result
  // of 0 or less.
  if (accepted <= 0) {
    throw SetupError("plug-in " + plugin->path() + " rejected the settings (InitSetting " +
                     std::to_string(accepted) + ")");
  }
}

HostSession::~HostSession() {
  // The loop refers to the device, so it goes first. The device is destroyed inside a PluginCall,
  // which covers what it writes while being destroyed.
  loop.reset();
  const PluginCall call(plugin_lines.get());
  device_object.reset();
}

CycleReport HostSession::poll_cycle() {
  start_cycle();
  return run_cycle();
}

void HostSession::start_cycle() {
  if (plugin_lines) plugin_lines->tick();
  cycle_start = std::chrono::steady_clock::now();
  // run_cycle() compares the counter with this value to tell whether the cycle published a record.
  published_before = host_services.publications();
  cycle_exchanges = 0;
  loop->start_cycle();
}

CycleReport HostSession::run_cycle(const std::function<bool()>& pause) {
  CycleReport report;
  report.run = loop->drive(pause);
  // Each drive() counts only its own exchanges. A cycle that yields after 3 and then ends after 2
  // more reports 5.
  cycle_exchanges += report.run.exchanges;
  report.run.exchanges = cycle_exchanges;
  // Both are needed: with 4 publications at the start, an answered cycle is complete at 5 but not
  // if the count is still 4.
  report.completed = report.run.status == RunOutcome::Status::answered &&
                     host_services.publications() > published_before;
  // Measured from start_cycle(), so the time spent yielded between two runs is included.
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cycle_start).count();
  return report;
}

CommandReport HostSession::command(const UnitCommand& command) {
  const DeviceCall call = device_call(command);
  return this->command(call.code, call.input);
}

CommandReport HostSession::command(int code, const std::vector<unsigned char>& input) {
  // Comes before DeviceIoControl, which issues the command's own request: a request left by a
  // cycle would otherwise be performed as part of the command.
  loop->forget_request();
  int reply = 0;
  int reply_length = 0;
  int accepted = 0;
  {
    const PluginCall call(plugin_lines.get());
    accepted =
        modbus->DeviceIoControl(code, input.empty() ? nullptr : input.data(),
                                static_cast<int>(input.size()), &reply, sizeof reply, reply_length);
  }
  CommandReport report;
  // Only -1 is a refusal by the device itself; any other value, 0 included, goes on to the
  // exchanges.
  if (accepted == -1) {
    report.outcome = CommandOutcome::rejected;
    return report;
  }
  report.run = loop->drive();
  // The unit refused the write with an exception: an answer, and not the one asked for.
  if (report.run.status == RunOutcome::Status::failed &&
      report.run.failure.error.fault == LineFault::exception) {
    report.outcome = CommandOutcome::rejected;
    return report;
  }

  // Starts as pending, so a query that leaves it untouched ends as no_answer. That is also how a
  // timeout on the line ends, unless the device reports a result.
  int result = kResultPending;
  int result_length = 0;
  {
    const PluginCall call(plugin_lines.get());
    modbus->DeviceIoControl(kResultQuery, nullptr, 0, &result, sizeof result, result_length);
  }
  // A result counts only when the device says it wrote exactly one int; with any other length the
  // value may be partial or not written at all.
  if (result_length != static_cast<int>(sizeof result)) result = kResultPending;
  report.outcome = result == kResultConfirmed      ? CommandOutcome::confirmed
                   : result == kResultNotConfirmed ? CommandOutcome::not_confirmed
                                                   : CommandOutcome::no_answer;
  return report;
}

// Strips the line ends at the back: "a\r\n" becomes "a", and a text of line ends alone becomes
// empty, which still differs from no text.
std::optional<std::string> HostSession::view_text() {
  std::optional<std::string> text = fetch_view_text(*modbus, plugin_lines.get(), view_buffer);
  while (text && !text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return text;
}

bool HostSession::load_from_cache(const std::vector<unsigned char>& bytes) {
  // Built from the byte range, not from a C string, so zero bytes inside the data are kept.
  const std::string data(bytes.begin(), bytes.end());
  const PluginCall call(plugin_lines.get());
  return modbus->LoadFromCache(data) == 1;
}

}  // namespace kv::app
