// How much the bridge's native path costs per call record, against the
// floor of reading the same text with nlohmann::json::parse alone.
//
// "path": record text in, through Bridge::onWebMessage (reader, table
// lookup, typed call of an openExternal-like no-op, reply item), the work
// item run, reply script out. "parse": json::parse of the same text.
// "accept": json::accept of the same text, nlohmann's reader building
// nothing at all: the least that any path through nlohmann/json can cost.
//
// Prints records per second for each (median and spread over the
// repetitions of this one run) and how many times as long the path takes
// as the parse: the ratio of the medians, and the median and spread of the
// ratios of the repetitions taken pairwise.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge_fixture.h"

namespace {

using namespace mirovela::bench;

void path(benchmark::State& state) {
  PathFixture f;
  for (auto _ : state) {
    f.once(kRecord);
    benchmark::DoNotOptimize(f.lastScript.data());
  }
  if (f.lastScript != kExpectedScript) state.SkipWithError("unexpected reply script");
  state.SetItemsProcessed(state.iterations());
}

void parse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = parseOnce(kRecord);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void accept(benchmark::State& state) {
  for (auto _ : state) {
    bool ok = nlohmann::json::accept(kRecord);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(path);
BENCHMARK(parse);
BENCHMARK(accept);

// Keeps every repetition's rate while the console shows the usual table.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates[run.run_name.function_name].push_back(it->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults that the command line may override (the last flag wins).
  std::vector<char*> args{argv[0], const_cast<char*>("--benchmark_repetitions=9"),
                          const_cast<char*>("--benchmark_min_time=0.2")};
  args.insert(args.end(), argv + 1, argv + argc);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\nrecords per second (%zu-byte openExternal record)\n", kRecord.size());
  for (const auto& [name, v] : collector.rates) {
    if (v.empty()) continue;
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    std::printf("  %-6s median %12.0f  min %12.0f  max %12.0f  (%zu repetitions)\n", name.c_str(),
                median(v), *lo, *hi, v.size());
  }
  auto p = collector.rates.find("path"), q = collector.rates.find("parse");
  if (p != collector.rates.end() && q != collector.rates.end() && !p->second.empty() &&
      !q->second.empty()) {
    double ratio = median(q->second) / median(p->second);
    std::printf(
        "  the whole path takes %.2f times as long as parsing the record alone (ratio of the "
        "medians)\n",
        ratio);
    // Repetition i of one beside repetition i of the other; with
    // --benchmark_enable_random_interleaving=true they ran side by side.
    std::vector<double> pairwise;
    for (std::size_t i = 0; i < std::min(p->second.size(), q->second.size()); ++i)
      pairwise.push_back(q->second[i] / p->second[i]);
    auto [lo, hi] = std::minmax_element(pairwise.begin(), pairwise.end());
    std::printf("  pairwise: median %.2f  min %.2f  max %.2f  (%zu pairs)\n", median(pairwise), *lo,
                *hi, pairwise.size());
  }
  return 0;
}
