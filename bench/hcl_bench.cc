// Benchmarks of the HCL layer. Without arguments it runs the micro-benchmarks; with a command
// it is the whole-process tool that bench/hcl_vs_oracle.sh times against HashiCorp's library:
//   bench_hcl generate BYTES        print a variable file of about BYTES bytes
//   bench_hcl write-vars FILE       read FILE and print the generated variables body
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "hcl/read.h"
#include "hcl/write.h"

namespace {

using stratoweft::hcl::ReadVariables;
using stratoweft::hcl::WriteAttributes;

// Thousands of attributes with nested objects, lists of objects, unicode and escaped strings,
// big and fractional numbers, comments and heredocs.
std::string Generate(size_t bytes) {
  std::string out;
  // The loop checks the size only before each block, so the text overshoots `bytes` by up to one
  // block; the extra room keeps that last block from forcing a reallocation.
  out.reserve(bytes + 4096);
  // A request of 0 gives an empty string; otherwise generation stops after the first block that
  // brings the size to at least `bytes`.
  for (int i = 0; out.size() < bytes; ++i) {
    char name[32];
    // Zero padding keeps the names distinct and of equal width up to 999999, e.g. i = 42 gives
    // var_000042.
    std::snprintf(name, sizeof name, "var_%06d", i);
    out += "# attribute " + std::to_string(i) + "\n";
    out += std::string(name) + " = {\n";
    out += "  name        = \"service-" + std::to_string(i) + "\"\n";
    out += "  enabled     = " + std::string(i % 2 ? "true" : "false") + "\n";
    out += "  count       = " + std::to_string(i * 7) + "\n";
    out += "  ratio       = 0." + std::to_string(1000 + i) + "\n";
    // Appending i to a 20-digit literal goes past the 64-bit integer range, e.g. i = 3 gives 21
    // digits.
    out += "  big         = 12345678901234567890" + std::to_string(i) + "\n";
    // Exponents cycle from 0 to 19.
    out += "  exp         = 1.5e-" + std::to_string(i % 20) + "\n";
    // One value mixes escape sequences, raw multi-byte UTF-8, escaped quotes and a doubled dollar
    // before a brace.
    out +=
        "  description = \"caf\\u00e9 \xE6\x97\xA5\xE6\x9C\xAC \\\"quoted\\\" $${literal} "
        "tab\\t\"\n";
    out += "  tags        = [\"a\", \"b-" + std::to_string(i) +
           "\", \"\xC3\xBC"
           "ber\", null]\n";
    out += "  \"quoted key\" = { x = 1, y = [1, 2, 3], z = { deep = true } }\n";
    out += "  rules = [\n";
    for (int r = 0; r < 4; ++r) {
      out += "    { port = " + std::to_string(80 + r) + ", cidrs = [\"10.0." + std::to_string(r) +
             ".0/24\", \"0.0.0.0/0\"], note = \"rule " + std::to_string(r) + "\" },\n";
    }
    out += "  ]\n";
    // Blocks 0, 10, 20 and so on also carry an indented heredoc with an interpolation inside.
    if (i % 10 == 0) {
      out +=
          "  script = <<-EOT\n    #!/bin/sh\n    echo \"hello ${\"world\"}\"\n      indented\n  "
          "EOT\n";
    }
    out += "}\n\n";
  }
  return out;
}

std::string Slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int WriteVars(const char* path) {
  std::string src = Slurp(path);
  auto result = ReadVariables(src, path);
  // With any diagnostic, nothing of the body is written and the exit code is 1, so stdout holds
  // either the whole body or only diagnostics.
  if (!result.diagnostics.empty()) {
    for (const auto& d : result.diagnostics) {
      std::cout << stratoweft::hcl::DiagnosticText(path, d) << "\n";
    }
    return 1;
  }
  std::string out = WriteAttributes(result.attributes);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

void BM_Read(benchmark::State& state) {
  // The input is built outside the timed loop, so only parsing is timed; 1 << 20 asks for about 1
  // MiB.
  std::string src = Generate(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = ReadVariables(src, "bench.tfvars");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Read)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  std::string src = Generate(static_cast<size_t>(state.range(0)));
  // The input is parsed once outside the loop and its diagnostics are ignored, so only
  // WriteAttributes is timed.
  auto r = ReadVariables(src, "bench.tfvars");
  for (auto _ : state) {
    std::string out = WriteAttributes(r.attributes);
    benchmark::DoNotOptimize(out);
  }
  // The source size is reported here, not the output size, so the Read and Write rates refer to
  // the same bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * src.size()));
}
BENCHMARK(BM_Write)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The commands are matched before benchmark::Initialize, so their arguments never reach the
  // benchmark flag parser.
  if (argc == 3 && std::string(argv[1]) == "generate") {
    // A size that is not a number parses as 0 and prints nothing.
    std::string text = Generate(std::strtoull(argv[2], nullptr, 10));
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  if (argc == 3 && std::string(argv[1]) == "write-vars") return WriteVars(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
