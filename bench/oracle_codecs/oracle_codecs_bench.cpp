// The wire client decodes every JSON and NUMBER column value it fetches. Each
// pair below measures one codec against the usual way of reading the same
// data as text, and the program prints the ratio of the two from the same run.
// goal: vs_from_chars <= 1.5
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tidewire/types/number.hpp"
#include "tidewire/types/oson.hpp"
#include "zevrindb/bench/paired.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"

namespace {

using nlohmann::ordered_json;

// About 1 MB of JSON text: records with the usual mix of member kinds.
const ordered_json& document() {
  static const ordered_json doc = [] {
    std::mt19937_64 rng(1);
    ordered_json records = ordered_json::array();
    std::string text;
    for (int i = 0; text.size() < 1'000'000; ++i) {
      ordered_json r = ordered_json::object();
      r["id"] = i;
      r["name"] = "customer " + std::to_string(rng() % 100000);
      r["balance"] = static_cast<double>(rng() % 10'000'000) / 100.0;
      r["active"] = (rng() & 1) == 0;
      r["tags"] = ordered_json::array({"retail", "priority", std::to_string(rng() % 50)});
      r["address"] = {{"street", "Main Street " + std::to_string(rng() % 999)},
                      {"city", "Springfield"},
                      {"zip", std::to_string(10000 + rng() % 89999)}};
      r["note"] = nullptr;
      records.push_back(std::move(r));
      if (i % 100 == 0) text = records.dump();
    }
    return ordered_json{{"records", std::move(records)}};
  }();
  return doc;
}

void BM_OsonDecode(benchmark::State& state) {
  const tidewire::Bytes image = tidewire::OsonEncoder::encode(document()).value();
  for (auto _ : state) benchmark::DoNotOptimize(tidewire::OsonDecoder::decode(image));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_OsonDecode)->Unit(benchmark::kMillisecond);

void BM_JsonTextParse(benchmark::State& state) {
  const std::string text = document().dump();
  for (auto _ : state) benchmark::DoNotOptimize(ordered_json::parse(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonTextParse)->Unit(benchmark::kMillisecond);

struct Numbers {
  std::vector<tidewire::Bytes> encoded;
  std::vector<std::string> texts;
};

// A million NUMBER values as a table column would hold them: integers of
// various sizes and amounts with two to six decimals.
const Numbers& numbers() {
  static const Numbers n = [] {
    Numbers out;
    std::mt19937_64 rng(2);
    for (int i = 0; i < 1'000'000; ++i) {
      std::string text = std::to_string(static_cast<std::int64_t>(rng() % 2'000'000'000) - 1'000'000'000);
      // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      if (i % 2 == 1) text += "." + std::to_string(1 + rng() % 999'999);
#pragma GCC diagnostic pop
      out.encoded.push_back(tidewire::encode_oracle_number(text).value());
      out.texts.push_back(std::move(text));
    }
    return out;
  }();
  return n;
}

// Each value's text into one reused buffer, as a row reader that copies it
// on into its cells does.
bool decode_all(const Numbers& n) {
  std::string text;
  for (const auto& bytes : n.encoded) {
    text.clear();
    benchmark::DoNotOptimize(tidewire::append_oracle_number(bytes, text));
    benchmark::DoNotOptimize(text.data());
  }
  return true;
}

bool from_chars_all(const Numbers& n) {
  for (const auto& text : n.texts) {
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    benchmark::DoNotOptimize(value);
  }
  return true;
}

void BM_NumberDecode(benchmark::State& state) {
  const auto& n = numbers();
  for (auto _ : state) decode_all(n);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n.encoded.size()));
}
BENCHMARK(BM_NumberDecode)->Unit(benchmark::kMillisecond);

void BM_NumberTextFromChars(benchmark::State& state) {
  const auto& n = numbers();
  for (auto _ : state) from_chars_all(n);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n.texts.size()));
}
BENCHMARK(BM_NumberTextFromChars)->Unit(benchmark::kMillisecond);

// The two above side by side in one run, for the ratio's goal.
void BM_NumberDecodeVsFromChars(benchmark::State& state) {
  const auto& n = numbers();
  zevrindb::bench::run_paired(
      state, {"decode_ms", "from_chars_ms", "vs_from_chars"}, [&] { return decode_all(n); },
      [&] { return from_chars_all(n); });
}
BENCHMARK(BM_NumberDecodeVsFromChars)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  // Asked for another format (the bench runner reads JSON), the library's own
  // reporter writes it; the console table then gets no ratio lines.
  bool console = true;
  for (int i = 1; i < argc; ++i) console = console && std::string_view(argv[i]).rfind("--benchmark_format", 0) != 0;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!console) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto print_ratio = [&](const char* label, const char* ours, const char* reference) {
    if (const auto ratio = reporter.ratio(ours, reference)) {
      std::printf("%s: %.2f (%s / %s)\n", label, *ratio, ours, reference);
    }
  };
  print_ratio("OSON decode time relative to JSON text parsing", "BM_OsonDecode", "BM_JsonTextParse");
  print_ratio("NUMBER decode time relative to from_chars", "BM_NumberDecode", "BM_NumberTextFromChars");
  benchmark::Shutdown();
  return 0;
}
