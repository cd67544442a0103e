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

// Growth with the payload: one record whose one text parameter holds
// range(0) bytes, through the whole path against its parse alone. The
// growth from 100 KB to 1 MB, over ten, shows a path worse than linear.
std::string payloadRecord(std::size_t bytes) {
  return R"({"id":1234,"method":"openExternal","params":[")" + std::string(bytes, 'a') + R"("]})";
}

void path_payload(benchmark::State& state) {
  PathFixture f;
  const std::string record = payloadRecord(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    f.once(record);
    benchmark::DoNotOptimize(f.lastScript.data());
  }
  if (f.lastScript != kExpectedScript || f.lastAddress.size() != std::size_t(state.range(0)))
    state.SkipWithError("unexpected reply script");
  state.SetItemsProcessed(state.iterations());
}

void parse_payload(benchmark::State& state) {
  const std::string record = payloadRecord(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto value = parseOnce(record);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

// Growth with the calls in flight: range(0) records received before any
// reply is taken, then all replies at once (per call, against parsing the
// same records).
void path_inflight(benchmark::State& state) {
  PathFixture f;
  const auto n = static_cast<std::size_t>(state.range(0));
  std::size_t replies = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) f.bridge.onWebMessage(kRecord, true, kSender);
    auto work = f.bridge.takeWork();
    for (auto& item : work) item();
    replies += work.size();
  }
  if (replies != n * state.iterations()) state.SkipWithError("a reply went missing");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void parse_inflight(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      auto value = parseOnce(kRecord);
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(path_payload)->Arg(1)->Arg(1024)->Arg(100 * 1024)->Arg(1024 * 1024);
BENCHMARK(parse_payload)->Arg(1)->Arg(1024)->Arg(100 * 1024)->Arg(1024 * 1024);
BENCHMARK(path_inflight)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(parse_inflight)->Arg(1)->Arg(100)->Arg(10000);

// Keeps every repetition's rate while the console shows the usual table.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, std::vector<double>> rates;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      rates[name].push_back(it->second.value);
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
    if (v.empty() || name.find('/') != std::string::npos) continue;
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
  // Reading a record and building nothing cannot take longer than reading
  // it and building its value: a run that says so measured the machine,
  // not the code, and is not reported.
  int status = 0;
  auto a = collector.rates.find("accept");
  if (a != collector.rates.end() && q != collector.rates.end() && !a->second.empty() &&
      !q->second.empty() && median(a->second) < median(q->second)) {
    std::printf(
        "  IMPOSSIBLE: accept (a part of parse's work) measured slower than parse; this run's "
        "figures are not reported\n");
    status = 4;
  }

  // Time per call (µs) at each size, against the parse alone; the growth
  // of each from the size before.
  auto usPerCall = [&](const std::string& name) {
    auto it = collector.rates.find(name);
    return it == collector.rates.end() || it->second.empty() ? -1.0 : 1e6 / median(it->second);
  };
  std::printf("\nscaling with the payload (one text parameter of N bytes), time per call\n");
  double previousPath = 0, previousParse = 0;
  for (long n : {1L, 1024L, 100L * 1024, 1024L * 1024}) {
    const std::string arg = "/" + std::to_string(n);
    const double p = usPerCall("path_payload" + arg), q = usPerCall("parse_payload" + arg);
    std::printf("  payload %8ld B  path %12.3f us  parse %12.3f us  ratio %.3f", n, p, q, p / q);
    if (previousPath > 0)
      std::printf("  growth path %.2f parse %.2f", p / previousPath, q / previousParse);
    std::printf("\n");
    previousPath = p;
    previousParse = q;
  }
  std::printf("scaling with the calls in flight (N records before any reply), time per call\n");
  for (long n : {1L, 100L, 10000L}) {
    const std::string arg = "/" + std::to_string(n);
    const double p = usPerCall("path_inflight" + arg), q = usPerCall("parse_inflight" + arg);
    std::printf("  in flight %6ld  path %12.3f us  parse %12.3f us  ratio %.3f\n", n, p, q, p / q);
  }
  return status;
}
