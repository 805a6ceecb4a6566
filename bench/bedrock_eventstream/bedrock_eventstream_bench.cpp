// The AWS event-stream decoder over a 10 MB ConverseStream (contentBlockDelta
// frames as Bedrock sends them), delivered in 64-byte and 16 KiB pieces,
// against zlib's crc32 over the same bytes in the same iteration: the
// decoder checksums each byte once, so it should stay within a small
// multiple of one CRC pass.
//   vs_crc32  decoder time / crc32 time          goal: vs_crc32 <= 2

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "zevrindb/aws/event_stream.hpp"
#include "zevrindb/bench/paired_rounds.hpp"

namespace {

constexpr std::size_t kBytes = 10'000'000;

const std::string& recording() {
  static const std::string bytes = [] {
    std::string out;
    std::size_t n = 0;
    while (out.size() < kBytes) {
      out += zevrindb::aws::encode_event_stream_message(
          {{":event-type", "contentBlockDelta"}, {":content-type", "application/json"}, {":message-type", "event"}},
          fmt::format(
              R"({{"contentBlockIndex":0,"delta":{{"text":"token {} caf\u00e9 "}},"p":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"}})",
              n++));
    }
    return out;
  }();
  return bytes;
}

void BM_Decoder(benchmark::State& state) {
  const std::string& bytes = recording();
  const auto piece = static_cast<std::size_t>(state.range(0));
  std::vector<zevrindb::aws::EventStreamMessage> messages;
  zevrindb::bench::paired_rounds(
      state, "vs_crc32",
      [&] {
        zevrindb::aws::EventStreamDecoder decoder;
        std::size_t decoded = 0;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
          if (decoder.feed(std::string_view(bytes).substr(at, piece), messages)) state.SkipWithError("decode failed");
          decoded += messages.size();
          messages.clear();
        }
        benchmark::DoNotOptimize(decoded);
      },
      [&] {
        uLong value = ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
        benchmark::DoNotOptimize(value);
      });
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_Decoder)->Arg(64)->Arg(16 << 10)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
