#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kv::app {

// The Prometheus text exposition format 0.0.4, written into one string: a family's HELP and
// TYPE lines before its first sample (none for a family without samples), then its samples,
// label values and HELP texts escaped.
enum class MetricType { gauge, counter, histogram };

struct MetricLabel {
  std::string_view name;
  std::string_view value;
};
using MetricLabels = std::initializer_list<MetricLabel>;

class PrometheusText {
 public:
  // With `full`, the text is handed to it (and then cleared) whenever it holds `piece` bytes or
  // more after a sample, and once more by written(): written in pieces, never held whole.
  explicit PrometheusText(std::string& into, std::function<void(std::string&)> full = {},
                          std::size_t piece = 0)
      : out(into), drain(std::move(full)), piece_bytes(piece) {}
  // The text is complete: what is left goes to `full`.
  void written();
  // A label that every series carries before its own (the site's); its value must outlive the
  // text.
  void label_every_series(MetricLabel label) { common = label; }

  // The family the next samples belong to.
  void family(std::string_view name, std::string_view help, MetricType type);
  void sample(MetricLabels labels, double value);
  void sample(MetricLabels labels, std::uint64_t value);
  // A histogram's series: cumulative buckets (`le`, "+Inf" last), _sum and _count. `counts`
  // holds one count per bound and one above the last.
  void histogram(MetricLabels labels, const double* bounds, const std::uint64_t* counts,
                 std::size_t bound_count, double sum);

  static constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  void series(std::string_view suffix, MetricLabels labels, const MetricLabel* extra = nullptr);
  void header();
  void hand_on_when_full();

  std::string& out;
  std::function<void(std::string&)> drain;
  std::size_t piece_bytes;
  std::string_view name;
  std::string_view help;
  MetricType type = MetricType::gauge;
  bool header_written = true;
  MetricLabel common{};
};

}  // namespace kv::app
