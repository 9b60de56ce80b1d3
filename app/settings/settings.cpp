#include "app/settings/settings.h"

namespace kv::app {

LineSettings Settings::line() const {
  LineSettings line_settings;
  line_settings.kind = !tcp.empty()            ? LineKind::modbus_tcp
                       : !rtu_over_tcp.empty() ? LineKind::rtu_over_tcp
                                               : LineKind::serial;
  line_settings.port = port;
  line_settings.gateway = !tcp.empty() ? tcp : rtu_over_tcp;
  line_settings.baud = baud;
  line_settings.parity = parity.empty() ? 'N' : parity[0];
  line_settings.data_bits = data_bits;
  line_settings.stop_bits = stop_bits;
  line_settings.slave = slaves.empty() ? 1 : slaves.front();
  line_settings.timeout_ms = timeout_ms;
  return line_settings;
}

void configure_log(const Settings& settings, LogWriter& writer) {
  writer.set_threshold(settings.quiet     ? LogLevel::warning
                       : settings.verbose ? LogLevel::debug
                                          : LogLevel::info);
  writer.set_format(settings.log_format == "json" ? LogFormat::json : LogFormat::text);
}

}  // namespace kv::app
