// Margin and StripAnsi against a plain line-by-line copy of the same coloured input, read through
// the same reader and written to the same sink.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "output/ansi.h"
#include "output/margin.h"
#include "output/stream.h"

namespace {

using stratoweft::Error;
using stratoweft::output::BufferedWriter;
using stratoweft::output::LineReader;
using stratoweft::output::StringReader;
using stratoweft::output::Writer;

constexpr std::size_t kInputSize = 8 << 20;

// Counts and drops what it is given, so the figures are the renderers' own.
class DiscardWriter final : public Writer {
 public:
  Error Write(std::string_view data) override {
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
    return {};
  }
  std::size_t bytes = 0;
};

// The machine is shared, so the least time of several repetitions is the figure to compare.
double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Plan output in the shape terraform prints it: short lines, most with a colour sequence or two.
const std::string& Input() {
  static const std::string input = [] {
    const std::vector<std::string> lines = {
        "\x1b[0m\x1b[1maws_instance.web[0]: Refreshing state... [id=i-0123456789abcdef0]\x1b[0m",
        "  \x1b[32m+\x1b[0m\x1b[0m resource \"aws_s3_bucket\" \"logs\" {",
        "      \x1b[32m+\x1b[0m\x1b[0m acl           = \"private\"",
        "      \x1b[33m~\x1b[0m\x1b[0m tags          = {",
        "          \x1b[31m-\x1b[0m\x1b[0m \"owner\" = \"platform\" \x1b[90m-> null\x1b[0m\x1b[0m",
        "        }",
        "\x1b[0m\x1b[1mPlan:\x1b[0m 3 to add, 1 to change, 0 to destroy.",
        "",
        "\x1b[1m\x1b[32mApply complete! Resources: 3 added, 1 changed, 0 destroyed.\x1b[0m",
        "module.network.aws_subnet.private[\"eu-west-1a\"]: Creation complete after 2s",
    };
    std::mt19937 rng(1);
    std::uniform_int_distribution<std::size_t> pick(0, lines.size() - 1);
    std::string s;
    s.reserve(kInputSize + 256);
    while (s.size() < kInputSize) {
      s += lines[pick(rng)];
      s += '\n';
    }
    return s;
  }();
  return input;
}

void BM_PlainCopy(benchmark::State& state) {
  for (auto _ : state) {
    StringReader r(Input());
    DiscardWriter w;
    {
      BufferedWriter out(w);
      LineReader lines(r);
      std::string_view line;
      while (lines.Next(&line)) {
        out.Append(line);
        out.Append('\n');
      }
    }
    benchmark::DoNotOptimize(w.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Input().size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_StripAnsi(benchmark::State& state) {
  for (auto _ : state) {
    StringReader r(Input());
    DiscardWriter w;
    auto got = stratoweft::output::StripAnsi(r, w);
    benchmark::DoNotOptimize(got.value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Input().size()));
}
BENCHMARK(BM_StripAnsi)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

void BM_Margin(benchmark::State& state) {
  const std::vector<std::string> labels = {"network", "app", "database-eu-west-1"};
  for (auto _ : state) {
    StringReader r(Input());
    DiscardWriter w;
    stratoweft::output::Margin(w, r, labels);
    benchmark::DoNotOptimize(w.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Input().size()));
}
BENCHMARK(BM_Margin)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Min);

}  // namespace

BENCHMARK_MAIN();
