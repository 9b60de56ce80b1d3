// kvhost's InfluxDB lines of one unit, for the database's bytes per value (scripts/bench writes
// them into Debian's influxd and measures its TSM files once compacted): COUNT cycles 10 s
// apart of a record whose measurements wander (each by a step or two from cycle to cycle, as a
// unit's sensors do) while its settings and states hold still.
//
//   kv_influx_lines COUNT grid     each line at its round's mark, in seconds (as kvhost writes)
//   kv_influx_lines COUNT jitter   at the time its cycle completed, in nanoseconds, a few
//                                  milliseconds after the mark (as kvhost wrote them before)
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/sinks/influx_format.h"
#include "bench/records.h"

int main(int argc, char** argv) {
  const long count = argc == 3 ? std::atol(argv[1]) : 0;
  const bool grid = argc == 3 && std::strcmp(argv[2], "grid") == 0;
  if (count <= 0 || (!grid && std::strcmp(argv[2], "jitter") != 0)) {
    std::cerr << "usage: kv_influx_lines COUNT grid|jitter\n";
    return 2;
  }
  using namespace std::chrono;
  const auto first = system_clock::time_point(seconds(1'790'000'000));
  KV7120PD9HX2_Data_t record = kv::bench::varied_record_a();
  std::string line;
  std::uint32_t random = 7120;
  for (long n = 0; n < count; ++n) {
    kv::bench::wander(record, n);
    const auto mark = first + seconds(10) * n;
    random = random * 1103515245u + 12345u;
    const auto completed =
        mark + microseconds(3000 + (random >> 8) % 4000) + nanoseconds(random % 1000);
    line.clear();
    kv::app::append_influx_line(
        line, "site-1", "crac-1", record, grid ? mark : completed,
        grid ? kv::app::TimePrecision::seconds : kv::app::TimePrecision::nanoseconds);
    std::cout << line << '\n';
  }
  return 0;
}
