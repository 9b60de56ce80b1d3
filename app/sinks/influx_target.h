#pragma once

#include <optional>
#include <string>

#include "app/base/round_time.h"

namespace kv::app {

// Where `--influx` writes: InfluxDB 1.x's http[s]://HOST[:PORT]/write?db=NAME[&rp=POLICY] or
// 2.x's http[s]://HOST[:PORT]/api/v2/write?org=ORG&bucket=BUCKET (a path before /write or
// /api/v2/write is kept, for a database behind a proxy).
struct InfluxTarget {
  std::string url;    // what is posted to: the URL with the lines' time unit ("precision=s")
  std::string where;  // scheme, host and port, for messages
  bool version2 = false;
  TimePrecision precision = TimePrecision::nanoseconds;  // of the lines' times
};

// The target of `url` for lines whose times have `precision` (kvhost sets `precision=` itself:
// one given in the URL is replaced), or nothing with why in `error` (one line, naming
// `option`, e.g. "--influx"). Credentials never go in the URL, which shows in the process
// list: the token comes from the settings file.
std::optional<InfluxTarget> parse_influx_url(const std::string& url, TimePrecision precision,
                                             const std::string& option, std::string& error);

}  // namespace kv::app
