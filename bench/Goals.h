#pragma once

#include <map>
#include <string>

namespace zel::bench {

/// Figures that benchmarks record for the summary: by name, as counters of
/// the last run of that benchmark.
using Figures = std::map<std::string, std::map<std::string, double>>;

/// The figures of every benchmark run so far, keyed by the benchmark's
/// full name ("BM_SmallCall/threads:8").
const Figures& figures();
void record(const std::string& benchmark, const std::map<std::string, double>& counters);

/// One line per goal, from the figures: name, measured, goal.
void printGoals(const Figures& figures);

} // namespace zel::bench
