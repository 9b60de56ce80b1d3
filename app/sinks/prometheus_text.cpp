/*
 * Writes metric families as text into a string the caller owns. family() only notes what comes
 * next; the first sample or histogram after it makes series() write the HELP and TYPE lines, so a
 * family without samples leaves no trace. series() writes name and labels up to the blank, and the
 * caller adds the value and newline. After each complete sample or histogram the string may go to
 * the drain, and written() hands over the rest.
 */
#include "app/sinks/prometheus_text.h"

#include <cmath>
#include <cstdio>

namespace kv::app {
namespace {

const char* type_name(MetricType type) {
  switch (type) {
    case MetricType::gauge:
      return "gauge";
    case MetricType::counter:
      return "counter";
    case MetricType::histogram:
      return "histogram";
  }
  return "untyped";
}

// HELP texts escape backslash and newline; label values also the double quote.
void escaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

// Fifteen significant digits: a value of the unit's tenths or hundredths comes out as written
// (23.5, not 23.500000000000004).
void number(std::string& out, double value) {
  // The format spells these NaN, +Inf and -Inf, while printf would give "nan" and "inf".
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.15g", value);
    out.append(text, static_cast<std::size_t>(length));
  }
}

}  // namespace

void PrometheusText::family(std::string_view family_name, std::string_view family_help,
                            MetricType family_type) {
  // Name and help are kept as views, so their text must live until the family's last sample is
  // written.
  name = family_name;
  help = family_help;
  type = family_type;
  header_written = false;
}

void PrometheusText::header() {
  if (header_written) return;
  header_written = true;
  out += "# HELP ";
  out += name;
  out += ' ';
  escaped(out, help, false);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type_name(type);
  out += '\n';
}

void PrometheusText::series(std::string_view suffix, MetricLabels labels,
                            const MetricLabel* extra) {
  header();
  out += name;
  out += suffix;
  if (labels.size() == 0 && extra == nullptr && common.name.empty()) {
    out += ' ';
    return;
  }
  // The separator opens the brace before the first label and is a comma from then on:
  // {site="a",le="0.5"}.
  char separator = '{';
  const auto label = [&](const MetricLabel& each) {
    out += separator;
    out += each.name;
    out += "=\"";
    escaped(out, each.value, true);
    out += '"';
    separator = ',';
  };
  if (!common.name.empty()) label(common);
  for (const MetricLabel& each : labels) label(each);
  if (extra != nullptr) label(*extra);
  out += "} ";
}

void PrometheusText::hand_on_when_full() {
  // Without a drain the text simply grows in `out`.
  if (drain && out.size() >= piece_bytes) {
    drain(out);
    out.clear();
  }
}

void PrometheusText::written() {
  if (!drain) return;
  drain(out);
  out.clear();
}

void PrometheusText::sample(MetricLabels labels, double value) {
  series({}, labels);
  number(out, value);
  out += '\n';
  hand_on_when_full();
}

void PrometheusText::sample(MetricLabels labels, std::uint64_t value) {
  series({}, labels);
  out += std::to_string(value);
  out += '\n';
  hand_on_when_full();
}

void PrometheusText::histogram(MetricLabels labels, const double* bounds,
                               const std::uint64_t* counts, std::size_t bound_count, double sum) {
  // Each bucket counts everything up to its bound, so counts 2, 3, 1 for bounds 0.1 and 0.5 come
  // out as 2, 5 and, under +Inf, 6; _count repeats that 6.
  std::uint64_t below = 0;
  for (std::size_t i = 0; i <= bound_count; ++i) {
    below += counts[i];
    std::string bound;
    if (i < bound_count) {
      number(bound, bounds[i]);
    } else {
      bound = "+Inf";
    }
    const MetricLabel le{"le", bound};
    series("_bucket", labels, &le);
    out += std::to_string(below);
    out += '\n';
  }
  series("_sum", labels);
  number(out, sum);
  out += '\n';
  series("_count", labels);
  out += std::to_string(below);
  out += '\n';
  // Checked only here, so a histogram is never split between two pieces.
  hand_on_when_full();
}

}  // namespace kv::app
