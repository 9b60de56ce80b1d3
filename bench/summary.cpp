#include "bench/summary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kv::bench {
namespace {

// A case, the floors whose sum it is measured against, and the goal for the ratio.
struct Pairing {
  const char* name;
  std::vector<const char*> floors;
  double goal;  // 0: no goal
};

const std::vector<Pairing>& pairings() {
  // The polling cycle has no goal: the completion's own work and the host's request path
  // bound it (docs/performance.md); the second floor shows it against the least a completed
  // cycle can cost.
  static const std::vector<Pairing> table = {
      {"BM_PollingCycle", {"BM_PollingCycleFloor"}, 0.0},
      {"BM_PollingCycle", {"BM_CompletedCycleFloor"}, 0.0},
      {"BM_CycleCompletion", {"BM_PollingCycleFloor"}, 0.0},
      {"BM_Rebuild", {"BM_RebuildFloor"}, 1.15},
      {"BM_Export801AfterCycle", {"BM_RebuildFloor", "BM_ExportFloor"}, 0.03},
      {"BM_Export801AfterCycleHandedOut", {"BM_RebuildFloor", "BM_ExportFloor"}, 1.10},
      {"BM_Export801", {"BM_ExportFloor"}, 0.05},
      {"BM_Fetch803", {"BM_ExportFloor"}, 0.0},
  };
  return table;
}

// A case measured by its own instructions per run (less those of another case, when named:
// what an output adds to the cycle), against an absolute goal (0: none): the outputs of a
// unit-cycle, which have no floor to be a ratio of. Every thread of the process is counted.
struct InstructionGoal {
  const char* name;
  const char* less;  // nullptr: none
  double goal;
};

const std::vector<InstructionGoal>& instruction_goals() {
  // kvhost's own work for a completed unit-cycle: the scheduler and host services alone
  // (None), each output on its own, a service's outputs together (MQTT, metrics, history and
  // InfluxDB) with steady alarms and with alarms that change every cycle; and what the
  // InfluxDB writer adds, and what a round of three units costs (a run: its body gzipped);
  // then what a start pays once, the check of the plug-in it loads.
  static const std::vector<InstructionGoal> table = {
      {"BM_OutputsNone", nullptr, 0},
      {"BM_OutputsNdjson", nullptr, 0},
      {"BM_OutputsMqtt", nullptr, 0},
      {"BM_OutputsMetrics", nullptr, 0},
      {"BM_OutputsHistory", nullptr, 0},
      {"BM_OutputsInflux", nullptr, 0},
      {"BM_OutputsInflux", "BM_OutputsNone", 100000},
      {"BM_OutputsSnmp", nullptr, 0},
      {"BM_OutputsInfluxThreeUnits", nullptr, 0},
      {"BM_OutputsAll", nullptr, 600000},
      {"BM_OutputsAllFlapping", nullptr, 0},
      {"BM_PluginCheck", nullptr, 0},
  };
  return table;
}

std::string joined(const std::vector<const char*>& names) {
  std::string text;
  for (const char* name : names) text += (text.empty() ? "" : "+") + std::string(name);
  return text;
}

// The sum of the named entries, or a negative number when one is missing.
double sum_of(const std::map<std::string, double>& values, const std::vector<const char*>& names) {
  double sum = 0;
  for (const char* name : names) {
    const auto found = values.find(name);
    if (found == values.end()) return -1;
    sum += found->second;
  }
  return sum;
}

std::string number(double value, const char* format) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string row(std::initializer_list<std::pair<std::string, int>> cells) {
  std::string line;
  for (const auto& [text, width] : cells) {
    char cell[96];
    std::snprintf(cell, sizeof cell, width < 0 ? "%-*s " : "%*s ", width < 0 ? -width : width,
                  text.c_str());
    line += cell;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

}  // namespace

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    const std::string& name = run.run_name.function_name;
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
      median_ns[name] = run.GetAdjustedRealTime();
    } else if (run.run_type == Run::RT_Iteration && run.repetitions <= 1) {
      single_ns[name] = run.GetAdjustedRealTime();
      median_ns.emplace(name, run.GetAdjustedRealTime());
    }
  }
  ConsoleReporter::ReportRuns(runs);
}

std::map<std::string, double> read_instruction_counts(const std::string& path) {
  std::map<std::string, double> counts;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    double instructions = 0;
    if (fields >> name >> instructions) counts[name] = instructions;
  }
  return counts;
}

namespace {

// The ratio of a case to the sum of its floors, or a negative number when one is missing.
double ratio_of(const std::map<std::string, double>& values, const Pairing& pairing) {
  const double value = sum_of(values, {pairing.name});
  const double floor = sum_of(values, pairing.floors);
  return value >= 0 && floor > 0 ? value / floor : -1;
}

}  // namespace

std::vector<std::string> missing_rows(const std::map<std::string, double>& medians,
                                      const SummaryInputs& inputs, bool timed) {
  std::vector<std::string> missing;
  const auto check = [&](const std::string& name) {
    const bool counted = inputs.instructions_per_run.count(name) > 0;
    const bool armhf_counted = inputs.armhf_instructions_per_run.empty() ||
                               inputs.armhf_instructions_per_run.count(name) > 0;
    const bool was_timed = !timed || medians.count(name) > 0;
    if (!counted || !armhf_counted || !was_timed) {
      missing.push_back(name + (counted ? "" : " (instructions)") +
                        (armhf_counted ? "" : " (armhf instructions)") +
                        (was_timed ? "" : " (time)"));
    }
  };
  std::vector<std::string> names;
  for (const Pairing& pairing : pairings()) {
    names.push_back(pairing.name);
    for (const char* floor : pairing.floors) names.push_back(floor);
  }
  for (const InstructionGoal& goal : instruction_goals()) names.push_back(goal.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) check(name);
  return missing;
}

bool print_summary(std::ostream& out, const std::map<std::string, double>& medians,
                   const SummaryInputs& inputs) {
  bool all_hold = true;
  const auto& instructions = inputs.instructions_per_run;
  const auto& armhf = inputs.armhf_instructions_per_run;
  out << "\n"
      << row({{"case", -31},
              {"ns", 10},
              {"floor", -30},
              {"floor ns", 10},
              {"ratio", 7},
              {"goal", 7},
              {"Ir/run", 10},
              {"floor Ir", 10},
              {"Ir ratio", 8},
              {"arm Ir", 10},
              {"arm ratio", 9},
              {"", -4}});
  for (const Pairing& pairing : pairings()) {
    const double time = sum_of(medians, {pairing.name});
    const double floor_time = sum_of(medians, pairing.floors);
    const double ratio = ratio_of(medians, pairing);
    const double ir = sum_of(instructions, {pairing.name});
    const double floor_ir = sum_of(instructions, pairing.floors);
    const double ir_ratio = ratio_of(instructions, pairing);
    const double armhf_ratio = ratio_of(armhf, pairing);
    // A goal holds when every ratio measured (time, instructions, armhf instructions) meets it.
    std::string verdict;
    bool measured = false;
    bool holds = true;
    for (const double each : {ratio, ir_ratio, armhf_ratio}) {
      if (pairing.goal <= 0 || each < 0) continue;
      measured = true;
      holds = holds && each <= pairing.goal;
    }
    if (measured) {
      all_hold = all_hold && holds;
      verdict = holds ? "ok" : "MISS";
    }
    out << row({{pairing.name, -31},
                {number(time, "%.1f"), 10},
                {joined(pairing.floors), -30},
                {number(floor_time, "%.1f"), 10},
                {number(ratio, "%.3f"), 7},
                {pairing.goal > 0 ? number(pairing.goal, "<=%.2f") : "", 7},
                {number(ir, "%.0f"), 10},
                {number(floor_ir, "%.0f"), 10},
                {number(ir_ratio, "%.3f"), 8},
                {number(sum_of(armhf, {pairing.name}), "%.0f"), 10},
                {number(armhf_ratio, "%.3f"), 9},
                {verdict, -4}});
  }

  out << "\n"
      << row({{"outputs of a unit-cycle (every thread)", -48},
              {"ns", 10},
              {"Ir/run", 10},
              {"goal Ir", 10},
              {"arm Ir", 10},
              {"", -4}});
  for (const InstructionGoal& goal : instruction_goals()) {
    double ir = sum_of(instructions, {goal.name});
    double arm_ir = sum_of(armhf, {goal.name});
    double ns = sum_of(medians, {goal.name});
    std::string name = goal.name;
    if (goal.less != nullptr) {
      const auto less = [&](double value, const std::map<std::string, double>& from) {
        const double other = sum_of(from, {goal.less});
        return value >= 0 && other >= 0 ? value - other : -1;
      };
      ir = less(ir, instructions);
      arm_ir = less(arm_ir, armhf);
      ns = less(ns, medians);
      name += std::string(" - ") + goal.less;
    }
    std::string verdict;
    if (goal.goal > 0 && ir >= 0) {
      const bool holds = ir <= goal.goal;  // callgrind's count; the armhf one is shown beside it
      all_hold = all_hold && holds;
      verdict = holds ? "ok" : "MISS";
    }
    out << row({{name, -48},
                {number(ns, "%.1f"), 10},
                {number(ir, "%.0f"), 10},
                {goal.goal > 0 ? number(goal.goal, "<=%.0f") : "", 10},
                {number(arm_ir, "%.0f"), 10},
                {verdict, -4}});
  }

  out << "\n" << row({{"figure", -76}, {"value", 10}, {"goal", 12}, {"", -4}});
  for (const Figure& figure : inputs.figures) {
    std::string goal;
    std::string verdict;
    if (figure.limit >= 0) {
      const bool holds = figure.value <= figure.limit;
      all_hold = all_hold && holds;
      goal = "<=" + std::to_string(figure.limit) + (figure.unit.empty() ? "" : " " + figure.unit);
      verdict = holds ? "ok" : "MISS";
    }
    out << row({{figure.name, -76},
                {std::to_string(figure.value) + (figure.unit.empty() ? "" : " " + figure.unit), 10},
                {goal, 12},
                {verdict, -4}});
  }
  out.flush();
  return all_hold;
}

}  // namespace kv::bench
