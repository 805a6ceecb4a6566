// The OpenAI-style stream reader over a 10 MB scripted event stream,
// delivered in 16-byte and 16 KiB pieces, against a plain line split of the
// same bytes in the same iteration: the reader's cost per byte must not grow
// with small pieces.
//   BM_LineSplitter     the reader's line splitting (UTF-8 checked) alone
//   vs_line_split       its time / the plain split's           goal: vs_line_split <= 2
//   BM_Reader           the whole reader: lines, each event's JSON, the visible text
//   vs_split_and_parse  its time / the plain split plus a DOM parse of each
//                       event's JSON, the least any reader of these events does
//                                                              goal: vs_split_and_parse <= 1.5

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zevrindb/ai/sse_reader.hpp"
#include "zevrindb/bench/paired_rounds.hpp"

namespace {

constexpr std::size_t kBytes = 10'000'000;

const std::string& stream() {
  static const std::string text = [] {
    std::string out;
    std::size_t n = 0;
    while (out.size() < kBytes) {
      out += fmt::format(
          R"(data: {{"id":"c1","model":"gpt","choices":[{{"index":0,"delta":{{"content":"token {} caf\u00e9 "}}}}]}})",
          n++);
      out += "\n\n";
    }
    out += "data: [DONE]\n\n";
    return out;
  }();
  return text;
}

// The same pieces gathered and split at line feeds, each line handed to `on_line`.
template <typename OnLine>
void split_lines(std::string_view text, std::size_t piece, OnLine on_line) {
  std::string buffer;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    buffer.append(text.substr(at, piece));
    std::size_t start = 0;
    for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
      on_line(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    buffer.erase(0, start);
  }
}

// The floor: the split alone.
void line_split(std::string_view text, std::size_t piece) {
  std::size_t lines = 0;
  split_lines(text, piece, [&](std::string_view) { ++lines; });
  benchmark::DoNotOptimize(lines);
}

// The floor of a reader of JSON events: the split, and each event's payload parsed.
void split_and_parse(std::string_view text, std::size_t piece) {
  std::size_t objects = 0;
  split_lines(text, piece, [&](std::string_view line) {
    if (line.starts_with("data: {"))
      objects += nlohmann::json::parse(line.substr(6), nullptr, false).is_object() ? 1 : 0;
  });
  benchmark::DoNotOptimize(objects);
}

void BM_Reader(benchmark::State& state) {
  const std::string& text = stream();
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> pieces;
  zevrindb::bench::paired_rounds(
      state, "vs_split_and_parse",
      [&] {
        zevrindb::ai::OpenAIStreamReader reader("gpt");
        std::size_t released = 0;
        for (std::size_t at = 0; at < text.size(); at += piece) {
          reader.feed(std::string_view(text).substr(at, piece), pieces);
          released += pieces.size();
          pieces.clear();
        }
        reader.finish(pieces);
        benchmark::DoNotOptimize(released);
      },
      [&] { split_and_parse(text, piece); });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_LineSplitter(benchmark::State& state) {
  const std::string& text = stream();
  const auto piece = static_cast<std::size_t>(state.range(0));
  zevrindb::bench::paired_rounds(
      state, "vs_line_split",
      [&] {
        zevrindb::ai::SseLineSplitter splitter;
        std::size_t data = 0;
        for (std::size_t at = 0; at < text.size(); at += piece) {
          splitter.feed(std::string_view(text).substr(at, piece), [&](std::string_view line) {
            data += zevrindb::ai::sse_data(line).has_value() ? 1 : 0;
            return true;
          });
        }
        benchmark::DoNotOptimize(data);
      },
      [&] { line_split(text, piece); });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

BENCHMARK(BM_Reader)->Arg(16)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LineSplitter)->Arg(16)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
