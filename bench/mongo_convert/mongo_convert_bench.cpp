// Goal: turning a page of documents into JSON values and sizing them costs no
// more than a small multiple of libbson writing the same documents as text.

#include <benchmark/benchmark.h>
#include <bson/bson.h>

#include <cstdint>
#include <vector>

#include "zevrindb/bench/ratio_reporter.hpp"
#include "zevrindb/core/json/json_len.hpp"
#include "zevrindb/driver_mongodb/convert.hpp"

namespace {

constexpr int kDocuments = 100'000;

// bson_t's alignment attribute keeps it out of template arguments.
struct Doc {
  bson_t* bson;
};

// Twenty fields: numbers, strings, dates, ids, binaries, a decimal, a nested
// document and an array, as a typical collection holds them.
std::vector<Doc> make_documents() {
  std::vector<Doc> docs;
  docs.reserve(kDocuments);
  const std::uint8_t bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  bson_decimal128_t price;
  bson_decimal128_from_string("1234.56", &price);
  for (int i = 0; i < kDocuments; ++i) {
    bson_t* d = bson_new();
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    bson_append_oid(d, "_id", -1, &oid);
    bson_append_int32(d, "n", -1, i);
    bson_append_int64(d, "big", -1, 9'000'000'000LL + i);
    bson_append_double(d, "score", -1, i * 0.25);
    bson_append_utf8(d, "name", -1, "customer name", -1);
    bson_append_utf8(d, "email", -1, "someone@example.com", -1);
    bson_append_bool(d, "active", -1, i % 2 == 0);
    bson_append_null(d, "deleted_at", -1);
    bson_append_date_time(d, "created", -1, 1'700'000'000'000LL + i);
    bson_append_date_time(d, "updated", -1, 1'700'000'500'000LL + i);
    bson_append_binary(d, "blob", -1, BSON_SUBTYPE_BINARY, bytes, sizeof bytes);
    bson_append_binary(d, "uuid", -1, BSON_SUBTYPE_UUID, bytes, sizeof bytes);
    bson_append_decimal128(d, "price", -1, &price);
    bson_append_utf8(d, "city", -1, "Springfield", -1);
    bson_append_int32(d, "zip", -1, 12345);
    bson_append_double(d, "lat", -1, 48.8566);
    bson_append_double(d, "lon", -1, 2.3522);
    bson_append_utf8(d, "note", -1, "a \"quoted\" note\nwith a line break", -1);
    bson_t child;
    bson_append_document_begin(d, "address", -1, &child);
    bson_append_utf8(&child, "street", -1, "1 Main St", -1);
    bson_append_int32(&child, "floor", -1, 3);
    bson_append_document_end(d, &child);
    bson_append_array_begin(d, "tags", -1, &child);
    bson_append_utf8(&child, "0", -1, "a", -1);
    bson_append_utf8(&child, "1", -1, "b", -1);
    bson_append_int32(&child, "2", -1, 3);
    bson_append_array_end(d, &child);
    docs.push_back({d});
  }
  return docs;
}

const std::vector<Doc>& documents() {
  static const std::vector<Doc> docs = make_documents();
  return docs;
}

void BM_DocToJsonAndLen(benchmark::State& state) {
  const auto& docs = documents();
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const Doc& doc : docs) {
      auto json = zevrindb::driver_mongodb::bson_doc_to_json(*doc.bson);
      total += zevrindb::core::json_len::json_len(*json);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_LibbsonRelaxedJson(benchmark::State& state) {
  const auto& docs = documents();
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const Doc& doc : docs) {
      std::size_t length = 0;
      char* text = bson_as_relaxed_extended_json(doc.bson, &length);
      total += length;
      bson_free(text);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

BENCHMARK(BM_DocToJsonAndLen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibbsonRelaxedJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("bson_doc_to_json + json_len / bson_as_relaxed_extended_json, 100,000 documents",
                       "BM_DocToJsonAndLen", "BM_LibbsonRelaxedJson");
  benchmark::Shutdown();
  return 0;
}
