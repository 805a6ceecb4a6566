// A query answer of 10,000 rows arrives in one packet or in many. The
// assembler reads each packet's bytes once, so splitting the answer should
// cost little; the program prints each split's time relative to the
// one-packet case of the same run, and the same for reading the whole
// buffer again after every packet, which is what incremental reading avoids.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "connection/response.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"

namespace {

using tidewire::Bytes;
using tidewire::ByteView;

constexpr int kRows = 10000;

Bytes ub(std::uint64_t v) {
  if (v == 0) return {0};
  const int width = v < 0x100 ? 1 : v < 0x10000 ? 2 : 4;
  Bytes out{static_cast<std::uint8_t>(width)};
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

void append_text(Bytes& out, const std::string& s) {
  out.push_back(static_cast<std::uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void append_column(Bytes& out, std::uint8_t type, std::uint32_t size, const std::string& name) {
  append(out, {type, 0, 0, 0});
  append(out, ub(size));
  append(out, {0, 0, 0, 0, 0, 0});  // two varints, an empty byte string, two varints, the form
  append(out, ub(size));
  append(out, {0, 1, 0});  // field version 8 varint, nullable, one byte
  append(out, ub(name.size()));
  append_text(out, name);
  append(out, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});  // texts, varints and the newer fields (version 24)
}

// The message bytes of an answer (after the data flags): describe, rows, end of call.
const Bytes& answer() {
  static const Bytes bytes = [] {
    Bytes out = {16, 0};
    append(out, ub(5));
    append(out, ub(3));
    out.push_back(1);
    append_column(out, 2, 22, "ID");
    append_column(out, 1, 60, "NAME");
    append_column(out, 12, 7, "CREATED");
    append(out, {0, 0, 0, 0, 0, 0});
    for (int i = 0; i < kRows; ++i) {
      out.push_back(7);
      append_text(out, std::string("\xC3\x02") + static_cast<char>(i % 100 + 1));
      append_text(out, "customer number " + std::to_string(i));
      append_text(out, std::string("\x78\x7C\x03\x05\x0F\x08\x0A", 7));
    }
    append(out, {4});
    append(out, ub(1));
    for (int i = 0; i < 5; ++i) append(out, ub(0));
    append(out, ub(1));
    append(out, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    append(out, ub(1403));
    append(out, ub(kRows));
    append(out, {0, 0});
    append_text(out, "ORA-01403: no data found");
    return out;
  }();
  return bytes;
}

std::vector<ByteView> packets(int count) {
  const Bytes& all = answer();
  const std::size_t size = (all.size() + count - 1) / count;
  std::vector<ByteView> out;
  for (std::size_t at = 0; at < all.size(); at += size)
    out.push_back(ByteView(all).subspan(at, std::min(size, all.size() - at)));
  return out;
}

void BM_Incremental(benchmark::State& state) {
  const auto pieces = packets(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tidewire::QueryResponseAssembler assembler(24, {});
    for (ByteView piece : pieces) {
      auto fed = assembler.feed(piece);
      if (!fed) state.SkipWithError(fed.error().message().c_str());
    }
    if (assembler.row_count_received() != kRows) state.SkipWithError("rows lost");
    benchmark::DoNotOptimize(assembler.result().rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Incremental)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

// Reading the whole buffer again after every packet.
void BM_ReparseEveryPacket(benchmark::State& state) {
  const auto pieces = packets(static_cast<int>(state.range(0)));
  tidewire::Capabilities caps;
  for (auto _ : state) {
    Bytes buffer = {0, 0};
    std::size_t rows = 0;
    for (ByteView piece : pieces) {
      buffer.insert(buffer.end(), piece.begin(), piece.end());
      auto parsed = tidewire::parse_query_response_eor(buffer, caps, {});
      if (parsed) rows = parsed->result.rows.size();
    }
    if (rows != kRows) state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
// 256 packets take minutes this way; 16 already show the growth.
BENCHMARK(BM_ReparseEveryPacket)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto print_ratio = [&](const std::string& name, const std::string& reference) {
    if (const auto ratio = reporter.ratio(name, reference)) {
      std::printf("%-28s %6.2f x %s\n", name.c_str(), *ratio, reference.c_str());
    }
  };
  std::printf("\nTime to assemble %d rows, relative to one packet:\n", kRows);
  for (const char* n : {"16", "256"}) print_ratio(std::string("BM_Incremental/") + n, "BM_Incremental/1");
  for (const char* n : {"1", "16"}) print_ratio(std::string("BM_ReparseEveryPacket/") + n, "BM_Incremental/1");
  benchmark::Shutdown();
  return 0;
}
