#include "test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <spdlog/pattern_formatter.h>
#include <spdlog/spdlog.h>

#include "zevrindb/testing/test_env.hpp"

extern char** environ;

namespace zsm_test {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(value(hex[i]) * 16 + value(hex[i + 1])));
  return out;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

CapturedLog::CapturedLog(std::string target) : target_(std::move(target)) {
  sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
  spdlog::drop(target_);
  auto logger = std::make_shared<spdlog::logger>(target_, sink_);
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);
}

CapturedLog::~CapturedLog() { spdlog::drop(target_); }

std::vector<std::string> CapturedLog::lines() const { return sink_->last_formatted(); }

std::optional<std::string> open_sealed(const zevrin_secrets_manager_core::crypto::PrivateKey& recipient,
                                       std::span<const std::uint8_t> envelope) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  EC_POINT* ephemeral = EC_POINT_new(group);
  EC_POINT* shared = EC_POINT_new(group);
  BIGNUM* d = BN_bin2bn(recipient.scalar().data(), 32, nullptr);
  BIGNUM* x = BN_new();
  unsigned char secret[32];
  unsigned char key[32];
  const bool ok = envelope.size() > 65 && EC_POINT_oct2point(group, ephemeral, envelope.data(), 65, nullptr) == 1 &&
                  EC_POINT_mul(group, shared, nullptr, ephemeral, d, nullptr) == 1 &&
                  EC_POINT_get_affine_coordinates(group, shared, x, nullptr, nullptr) == 1 &&
                  BN_bn2binpad(x, secret, 32) == 32 && SHA256(secret, 32, key) != nullptr;
  BN_free(x);
  BN_clear_free(d);
  EC_POINT_free(shared);
  EC_POINT_free(ephemeral);
  EC_GROUP_free(group);
  if (!ok) return std::nullopt;
  auto plaintext = zevrin_secrets_manager_core::crypto::CryptoUtils::decrypt_aes(
      envelope.subspan(65), std::span<const std::uint8_t>(key, 32));
  if (!plaintext) return std::nullopt;
  return to_hex(*plaintext);
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input) {
  zevrindb::testing::TempDir dir;
  const auto in_path = dir.path() / "stdin";
  const auto out_path = dir.path() / "stdout";
  const auto err_path = dir.path() / "stderr";
  std::ofstream(in_path, std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);

  ProcessResult result;
  if (spawned != 0) {
    result.err = "cannot start " + argv[0];
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
  };
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

std::filesystem::path fixture(std::string_view name) {
  return zevrindb::testing::source_root() / "zevrin-secrets-manager-core" / "tests" / "fixtures" / name;
}

std::string node_program() {
  const char* value = std::getenv("ZEVRINDB_TEST_NODE");
  return value != nullptr && *value != '\0' ? value : "node";
}

}  // namespace zsm_test
