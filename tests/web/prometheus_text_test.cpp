// The Prometheus text exposition format as kvhost writes it: HELP and TYPE before a family's
// first sample, escaping, histograms, numbers; and what promtool says of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "app/sinks/metrics_sink.h"
#include "app/sinks/prometheus_text.h"
#include "app/web/metrics_endpoint.h"
#include "tests/support/host/process.h"
#include "tests/support/host/temporary_folder.h"
#include "tests/support/records.h"

namespace kv::test {
namespace {

using app::MetricType;
using app::PrometheusText;

constexpr const char* kPromtool = "/usr/bin/promtool";

// A family of each kind, with a unit name that needs every escape and one without samples.
std::string example() {
  std::string out;
  // The writer puts its text into `out`, so the string is declared first and outlives it.
  PrometheusText text(out);
  // No sample follows, so neither HELP nor TYPE of this family may show up in the text: the header
  // waits for a first sample.
  text.family("kvhost_empty", "never served", MetricType::gauge);
  // Help text escapes only the backslash and the newline; its quotes stay as they are. The label
  // value below needs all three escaped.
  text.family("kvhost_indoor_temperature", "indoor temperature, °C (\"室内温度\")\\ok\nnext",
              MetricType::gauge);
  text.sample({{"unit", "room \"A\"\\1\n"}}, 23.5);
  // As a double this is 0.30000000000000004; the expected 0.3 shows that samples are rounded to
  // fewer digits.
  text.sample({{"unit", "机房"}}, 0.1 * 3);
  text.family("kvhost_exchanges_total", "exchanges", MetricType::counter);
  // The greatest 64-bit count, 2^64 - 1. A double would round it to 18446744073709551616, so a
  // count has to be written as an integer.
  text.sample({}, std::uint64_t{18446744073709551615u});
  text.family("kvhost_odd", "not numbers", MetricType::gauge);
  text.sample({{"kind", "nan"}}, std::nan(""));
  text.sample({{"kind", "up"}}, std::numeric_limits<double>::infinity());
  text.sample({{"kind", "down"}}, -std::numeric_limits<double>::infinity());
  // Sixteen significant digits, of which the text keeps fifteen: .502418 becomes .50242.
  text.sample({{"kind", "stamp"}}, 1797633172.502418);
  const double bounds[] = {0.5, 1};
  // Counts per bucket, one more than there are bounds: the last is for values above 1. The format
  // wants running totals, so 1, 0, 2 is written as 1, 1, 3.
  const std::uint64_t counts[] = {1, 0, 2};
  text.family("kvhost_cycle_seconds", "durations", MetricType::histogram);
  // The 2 is the number of bounds and 7.25 the sum; the `_count` sample, 3, comes from adding up
  // the counts.
  text.histogram({{"unit", "u"}}, bounds, counts, 2, 7.25);
  return out;
}

TEST(PrometheusText, WritesTheFormatWithEveryEscape) {
  EXPECT_EQ(example(),
            "# HELP kvhost_indoor_temperature indoor temperature, °C (\"室内温度\")\\\\ok\\nnext\n"
            "# TYPE kvhost_indoor_temperature gauge\n"
            "kvhost_indoor_temperature{unit=\"room \\\"A\\\"\\\\1\\n\"} 23.5\n"
            "kvhost_indoor_temperature{unit=\"机房\"} 0.3\n"
            "# HELP kvhost_exchanges_total exchanges\n"
            "# TYPE kvhost_exchanges_total counter\n"
            "kvhost_exchanges_total 18446744073709551615\n"
            "# HELP kvhost_odd not numbers\n"
            "# TYPE kvhost_odd gauge\n"
            "kvhost_odd{kind=\"nan\"} NaN\n"
            "kvhost_odd{kind=\"up\"} +Inf\n"
            "kvhost_odd{kind=\"down\"} -Inf\n"
            "kvhost_odd{kind=\"stamp\"} 1797633172.50242\n"
            "# HELP kvhost_cycle_seconds durations\n"
            "# TYPE kvhost_cycle_seconds histogram\n"
            "kvhost_cycle_seconds_bucket{unit=\"u\",le=\"0.5\"} 1\n"
            "kvhost_cycle_seconds_bucket{unit=\"u\",le=\"1\"} 1\n"
            "kvhost_cycle_seconds_bucket{unit=\"u\",le=\"+Inf\"} 3\n"
            "kvhost_cycle_seconds_sum{unit=\"u\"} 7.25\n"
            "kvhost_cycle_seconds_count{unit=\"u\"} 3\n");
}

TEST(PrometheusText, PromtoolFindsNothingToSay) {
  if (access(kPromtool, X_OK) != 0) {
    GTEST_SKIP()
        << "promtool (Debian's prometheus package) is missing; scripts/deps.sh installs it";
  }
  TemporaryFolder folder("kvhost-prometheus-text");
  const std::string file = folder / "metrics.txt";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before promtool reads it.
  std::ofstream(file) << example();
  // promtool takes the metrics on standard input, hence a shell for the redirection.
  const ProcessResult checked =
      run({"/bin/sh", "-c", std::string(kPromtool) + " check metrics < " + file});
  EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  // Any remark fails the test, whatever the exit status.
  EXPECT_EQ(checked.out + checked.err, "");
}

TEST(MetricsEncoding, WhichAcceptEncodingTakesGzip) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"gzip", true},                 // Prometheus
      {"gzip, deflate, br", true},    // a browser
      {"deflate, GZip;q=0.5", true},  // codings are case-insensitive
      {"x-gzip", true},
      {"*", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000, *", false},
      {"*;q=0", false},
      {"br;q=1.0, *;q=0.1", true},
      {"gzipped", false},
  };
  // An explicit gzip entry outranks the wildcard: "gzip; q=0.000, *" is refused although * alone
  // is taken. Codings match as whole words, so "gzipped" does not count.
  for (const auto& c : cases) EXPECT_EQ(app::accepts_gzip(c.header), c.gzip) << c.header;
}

// The text of many units goes to zlib in pieces: unpacked by the gzip tool it is the text.
TEST(MetricsEncoding, TheGzippedTextIsTheText) {
  app::MetricsSink metrics;
  const KV7120PD9HX2_Data_t record = record_with({{10, 0xEB}, {11, 0x00}});
  const std::vector<unsigned char> bytes(record.bytes, record.bytes + sizeof record.bytes);
  const std::string view = "{}";
  const auto now = std::chrono::system_clock::now();
  // Each unit has its own name and thus its own samples, which makes the text grow with every
  // round.
  for (int slave = 1; slave <= 30; ++slave) {
    const std::string unit = "crac-" + std::to_string(slave);
    metrics.cycle_completed({unit, slave, now, now, bytes, view});
  }
  const std::string text = metrics.text();
  // Guards the premise: a short text could pass without ever being split.
  ASSERT_GT(text.size(), 200'000u) << "many pieces";
  // No cycle completes between the two calls, so both describe the same state.
  const std::string gzipped = metrics.gzipped_text();
  EXPECT_LT(gzipped.size(), text.size() / 8);
  TemporaryFolder folder("kvhost-metrics-gzip");
  // Besides unpacking, gzip checks the checksum and length at the end of the data and exits
  // non-zero if they differ.
  const ProcessResult unpacked = run({"/bin/gzip", "-dc", folder.file("metrics.gz", gzipped)});
  EXPECT_EQ(unpacked.status, 0) << unpacked.err;
  // Compared inside EXPECT_TRUE so that a failure prints two sizes, not two texts of over 200,000
  // bytes.
  EXPECT_TRUE(unpacked.out == text) << unpacked.out.size() << " bytes for " << text.size();
}

}  // namespace
}  // namespace kv::test
