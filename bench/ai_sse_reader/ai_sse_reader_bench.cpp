// The OpenAI-style stream reader over a 10 MB scripted event stream,
// delivered in 16-byte and 16 KiB pieces, against a plain line split of the
// same bytes: the reader's cost per byte must not grow with small pieces.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "zevrindb/ai/sse_reader.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"

namespace {

constexpr std::size_t kBytes = 10'000'000;

const std::string& stream() {
  static const std::string text = [] {
    std::string out;
    std::size_t n = 0;
    while (out.size() < kBytes) {
      out += fmt::format(R"(data: {{"id":"c1","model":"gpt","choices":[{{"index":0,"delta":{{"content":"token {} caf\u00e9 "}}}}]}})", n++);
      out += "\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
  }();
  return text;
}

void BM_Reader(benchmark::State& state) {
  const std::string& text = stream();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    zevrindb::ai::OpenAIStreamReader reader("gpt");
    std::vector<std::string> pieces;
    std::size_t released = 0;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      reader.feed(std::string_view(text).substr(at, piece), pieces);
      released += pieces.size();
      pieces.clear();
    }
    reader.finish(pieces);
    benchmark::DoNotOptimize(released);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The floor: the same pieces gathered and split at line feeds.
void BM_LineSplit(benchmark::State& state) {
  const std::string& text = stream();
  const auto piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::string buffer;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      buffer.append(std::string_view(text).substr(at, piece));
      std::size_t start = 0;
      for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
        ++lines;
        start = end + 1;
      }
      buffer.erase(0, start);
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_Reader)->Arg(16)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LineSplit)->Arg(16)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const int piece : {16, 16 << 10}) {
    reporter.print_ratio(fmt::format("reader / line split, {}-byte pieces", piece),
                         fmt::format("BM_Reader/{}/real_time", piece), fmt::format("BM_LineSplit/{}/real_time", piece));
  }
  benchmark::Shutdown();
  return 0;
}
