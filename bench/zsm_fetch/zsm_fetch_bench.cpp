// A record fetch of 1,000 directly shared records from a stand-in service of
// the benchmark's own (request, answer, JSON, 2,000 GCM openings, records
// built), against raw OpenSSL EVP opening the same 2,000 envelopes in a loop.
// The ratio printed at the end is what to watch: it is the price of the
// request and of everything around the ciphers.
// goal: cpu_time/real_time <= 3 (the fetch's CPU time against the raw openings)

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"

namespace zsm = zevrin_secrets_manager_core;
using nlohmann::json;

namespace {

constexpr int kRecords = 1000;

struct Fixture {
  std::unique_ptr<zsm_test::StandIn> stand_in = zsm_test::StandIn::start_own();
  zsm_test::StandInScope scope{*stand_in};
  std::string app = stand_in->create_app();
  std::optional<zsm::core::SecretsManager> client;
  zsm::SecretBytes app_key;
  // Each record's wrapped key and data, decoded.
  std::vector<std::pair<zsm::SecretBytes, zsm::SecretBytes>> envelopes;

  Fixture() {
    for (int i = 0; i < kRecords; ++i) {
      const json data = {
          {"title", "record " + std::to_string(i)},
          {"type", "login"},
          {"fields", {{{"type", "login"}, {"value", {"user"}}}, {{"type", "password"}, {"value", {"pw"}}}}}};
      stand_in->control("POST", "/apps/" + app + "/records", {{"data", data}});
    }
    client = zsm_test::bound_client(*stand_in, app);
    if (auto bound = client->get_secrets({}); !bound || bound->size() != kRecords) {
      throw std::runtime_error("the first fetch failed");
    }
    app_key =
        zsm::utils::base64_to_bytes(stand_in->control("GET", "/apps/" + app + "/dump")["app_key"].get<std::string>())
            .value();
    auto answer = client->post_query("get_secret", zsm_test::get_payload(*client));
    if (!answer) throw std::runtime_error(answer.error().display());
    const json body = zsm_test::as_json(*answer);
    for (const auto& record : body["records"]) {
      envelopes.emplace_back(zsm::utils::base64_to_bytes(record["recordKey"].get<std::string>()).value(),
                             zsm::utils::base64_to_bytes(record["data"].get<std::string>()).value());
    }
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// Opens one GCM envelope (nonce, ciphertext, tag) into `out`; false when the tag fails.
bool evp_open(EVP_CIPHER_CTX* ctx, const unsigned char* key, const zsm::SecretBytes& in,
              std::vector<unsigned char>& out) {
  out.resize(in.size() - 28);
  int n = 0;
  int final_len = 0;
  EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, in.data());
  EVP_DecryptUpdate(ctx, out.data(), &n, in.data() + 12, static_cast<int>(out.size()));
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(in.data() + in.size() - 16));
  return EVP_DecryptFinal_ex(ctx, out.data() + n, &final_len) == 1;
}

void BM_Fetch1000Records_Zsm(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto response = f.client->get_secrets_full_response({});
    if (!response || response->records.size() != kRecords) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Open2000Envelopes_RawEvp(benchmark::State& state) {
  auto& f = fixture();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> record_key;
  std::vector<unsigned char> data;
  for (auto _ : state) {
    for (const auto& [wrapped, sealed] : f.envelopes) {
      if (!evp_open(ctx, f.app_key.data(), wrapped, record_key) || !evp_open(ctx, record_key.data(), sealed, data)) {
        state.SkipWithError("raw GCM decryption failed");
      }
      benchmark::DoNotOptimize(data.data());
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Fetch1000Records_Zsm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open2000Envelopes_RawEvp)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio (client fetch / raw EVP openings, lower is better):\n");
  reporter.print_ratio("fetch of 1,000 records vs 2,000 GCM openings", "BM_Fetch1000Records_Zsm",
                       "BM_Open2000Envelopes_RawEvp");
  benchmark::Shutdown();
  return 0;
}
