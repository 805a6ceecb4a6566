// The secrets-manager client's request envelope (AES-256-GCM of a 4 KiB payload
// plus a deterministic ECDSA P-256 signature of the ciphertext) and the GCM
// decryption of a 1 MiB answer, each against raw OpenSSL EVP doing the same
// work. The ratios printed at the end are what to watch; both sides of each run
// in the same process.

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/bench/ratio_reporter.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::crypto::CryptoUtils;

namespace {

constexpr std::size_t kRequestSize = 4096;
constexpr std::size_t kAnswerSize = 1 << 20;

struct Fixture {
  zsm::SecretBytes key = CryptoUtils::generate_random_bytes(32);
  zsm::SecretBytes request = CryptoUtils::generate_random_bytes(kRequestSize);
  zsm::crypto::PrivateKey signing_key = *CryptoUtils::generate_private_key_ecc();
  EVP_PKEY* evp_key = nullptr;
  zsm::Bytes answer;

  Fixture() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    if (ctx == nullptr || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_group_name(ctx, "prime256v1") != 1 ||
        EVP_PKEY_keygen(ctx, &evp_key) != 1) {
      throw std::runtime_error("EC key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
    answer = *CryptoUtils::encrypt_aes_gcm(CryptoUtils::generate_random_bytes(kAnswerSize), key);
  }
  ~Fixture() { EVP_PKEY_free(evp_key); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

std::vector<unsigned char> evp_gcm_encrypt(const unsigned char* key, const unsigned char* in, std::size_t len) {
  std::vector<unsigned char> out(12 + len + 16);
  RAND_bytes(out.data(), 12);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int final_len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, out.data());
  EVP_EncryptUpdate(ctx, out.data() + 12, &n, in, static_cast<int>(len));
  EVP_EncryptFinal_ex(ctx, out.data() + 12 + n, &final_len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + len);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

void BM_RequestEnvelope_Zsm(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto encrypted = CryptoUtils::encrypt_aes_gcm(f.request, f.key);
    auto signature = CryptoUtils::sign_data(*encrypted, f.signing_key);
    benchmark::DoNotOptimize(signature);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRequestSize));
}

void BM_RequestEnvelope_RawEvp(benchmark::State& state) {
  auto& f = fixture();
  std::vector<unsigned char> signature(80);
  for (auto _ : state) {
    auto encrypted = evp_gcm_encrypt(f.key.data(), f.request.data(), f.request.size());
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::size_t sig_len = signature.size();
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, f.evp_key);
    EVP_DigestSign(md, signature.data(), &sig_len, encrypted.data(), encrypted.size());
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(signature.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRequestSize));
}

void BM_GcmDecrypt1MiB_Zsm(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto plaintext = CryptoUtils::decrypt_aes(f.answer, f.key);
    benchmark::DoNotOptimize(plaintext);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswerSize));
}

void BM_GcmDecrypt1MiB_RawEvp(benchmark::State& state) {
  auto& f = fixture();
  const auto& in = f.answer;
  for (auto _ : state) {
    std::vector<unsigned char> out(in.size() - 28);
    unsigned char tag[16];
    std::copy(in.end() - 16, in.end(), tag);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    int final_len = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, f.key.data(), in.data());
    EVP_DecryptUpdate(ctx, out.data(), &n, in.data() + 12, static_cast<int>(out.size()));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
    const int ok = EVP_DecryptFinal_ex(ctx, out.data() + n, &final_len);
    EVP_CIPHER_CTX_free(ctx);
    if (ok != 1) state.SkipWithError("raw GCM decryption failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswerSize));
}

BENCHMARK(BM_RequestEnvelope_Zsm);
BENCHMARK(BM_RequestEnvelope_RawEvp);
BENCHMARK(BM_GcmDecrypt1MiB_Zsm);
BENCHMARK(BM_GcmDecrypt1MiB_RawEvp);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zevrindb::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each client operation's time over raw EVP's.
  const auto print_ratio = [&](const char* what, const char* ours, const char* raw) {
    if (const auto ratio = reporter.ratio(ours, raw)) std::printf("  %-40s %.2f\n", what, *ratio);
  };
  std::printf("\nratios (client / raw EVP, lower is better):\n");
  print_ratio("request envelope, 4 KiB GCM + ECDSA", "BM_RequestEnvelope_Zsm", "BM_RequestEnvelope_RawEvp");
  print_ratio("GCM decryption, 1 MiB", "BM_GcmDecrypt1MiB_Zsm", "BM_GcmDecrypt1MiB_RawEvp");
  benchmark::Shutdown();
  return 0;
}
