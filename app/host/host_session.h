#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <jsoncpp/json/value.h>

#include "app/base/log.h"
#include "app/base/unit_command.h"
#include "app/host/host_loop.h"
#include "app/host/host_services.h"
#include "app/host/plugin_loader.h"
#include "app/host/plugin_output.h"
#include "app/line/line_bus.h"
#include "app/line/modbus_line.h"

class SMDSPDevice;
class SPModbus;

namespace kv::app {

struct SessionSetup {
  std::string plugin_path;  // empty: default_plugin_path()
  LineSettings line;
  int retries = 1;
  Json::Value settings{Json::objectValue};  // handed to Init and InitSetting
  HistoryTarget history;                    // no store: no history
  int stop_fd = -1;  // readable once a stop is asked for: ends the line's waits at once
  // What the session says (the history's failures; its own line's comings and goings), about
  // the unit it names, if any.
  Log log;
  // The plug-in's own output caught at each call into the device and said on `log`
  // (PluginLines); otherwise it goes to standard output as the plug-in writes it.
  bool catch_plugin_output = false;
};

struct CycleReport {
  bool completed = false;  // the cycle ran to its end and the record was published
  RunOutcome run;          // its exchanges counted since the cycle started
  double seconds = 0;      // since the cycle started
};

struct CommandReport {
  CommandOutcome outcome = CommandOutcome::no_answer;
  RunOutcome run;
};

// One device of the plug-in on one line, set up as the framework does it: load, create,
// attach the bus and the services, Init, InitSetting.
class HostSession {
 public:
  // Throws SetupError with one line when the plug-in or the device cannot be set up. The port is
  // not opened yet.
  explicit HostSession(const SessionSetup& setup, std::function<bool()> stop_requested = {});
  // A device of `plugin` on `shared` (a line with several units), which both outlive it; the
  // unit's slave address is setup.line.slave.
  HostSession(const SessionSetup& setup, ModbusLine& shared, const LoadedPlugin& plugin,
              std::function<bool()> stop_requested = {});
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  std::optional<LineError> open_line() { return serial->open(); }

  // A whole cycle.
  CycleReport poll_cycle();
  // A cycle in steps: start_cycle(), then run_cycle() until its run is no longer `yielded`.
  // `pause` is asked before each exchange (HostLoop::drive); a command given meanwhile to
  // this device takes it over, and the cycle is then to be abandoned.
  void start_cycle();
  CycleReport run_cycle(const std::function<bool()>& pause = {});

  // Sends one command and performs the write it issues; the outcome from the result query,
  // rejected when the device refuses the command or the unit answers with an exception.
  CommandReport command(const UnitCommand& command);
  CommandReport command(int code, const std::vector<unsigned char>& input);
  // The 801 text without its final newline; nothing when the device gives none.
  std::optional<std::string> view_text();
  // Hands a stored record to LoadFromCache: true when the device took it.
  bool load_from_cache(const std::vector<unsigned char>& bytes);

  SPModbus& device() { return *modbus; }
  KvHostServices& services() { return host_services; }
  ModbusLine& line() { return *serial; }
  HostLoop& host_loop() { return *loop; }
  const std::string& plugin_path() const { return plugin->path(); }
  const KvHostServices& services() const { return host_services; }
  // For walking the device's requests one by one (kvhost probe, scan).
  LineBus& requests() { return bus; }

 private:
  void set_up(const SessionSetup& setup, std::function<bool()> stop_requested);

  std::unique_ptr<PluginLines> plugin_lines;  // outlives the device
  KvHostServices host_services;
  LineBus bus;
  std::unique_ptr<ModbusLine> own_line;
  std::unique_ptr<LoadedPlugin> own_plugin;
  ModbusLine* serial = nullptr;
  const LoadedPlugin* plugin = nullptr;
  std::unique_ptr<SMDSPDevice> device_object;
  SPModbus* modbus = nullptr;
  std::unique_ptr<HostLoop> loop;
  // The cycle under way: when it started, what had been published and exchanged before.
  std::chrono::steady_clock::time_point cycle_start;
  unsigned published_before = 0;
  int cycle_exchanges = 0;
  // Where code 801 writes the view text, kept from one cycle to the next.
  std::vector<char> view_buffer;
};

}  // namespace kv::app
