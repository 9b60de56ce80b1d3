#pragma once

#include <optional>
#include <string>

namespace kv::app {

// Where `--influx` writes: InfluxDB 1.x's http[s]://HOST[:PORT]/write?db=NAME[&rp=POLICY] or
// 2.x's http[s]://HOST[:PORT]/api/v2/write?org=ORG&bucket=BUCKET (a path before /write or
// /api/v2/write is kept, for a database behind a proxy).
struct InfluxTarget {
  std::string url;    // what is posted to: the URL with "precision=ns" (the lines' time unit)
  std::string where;  // scheme, host and port, for messages
  bool version2 = false;
};

// The target of `url`, or nothing with why in `error` (one line, naming `option`, e.g.
// "--influx"). Credentials never go in the URL, which shows in the process list: the token
// comes from the settings file.
std::optional<InfluxTarget> parse_influx_url(const std::string& url, const std::string& option,
                                             std::string& error);

}  // namespace kv::app
