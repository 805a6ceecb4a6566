#pragma once

// Helpers shared by the tests of this component: hex forms and running the
// independent Python and Node.js fixtures.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <memory>
#include <optional>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "zevrin_secrets_manager_core/crypto.hpp"

namespace zsm_test {

std::string to_hex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> from_hex(std::string_view hex);
std::vector<std::uint8_t> bytes_of(std::string_view text);

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Captures the messages one log target writes while the object lives.
class CapturedLog {
 public:
  explicit CapturedLog(std::string target);
  ~CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  std::vector<std::string> lines() const;

 private:
  std::string target_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Opens a public-key envelope with the recipient's scalar, as the service and
// the application owner do: ECDH with the leading ephemeral point, SHA-256, GCM.
// The plaintext as hex, or nothing.
std::optional<std::string> open_sealed(const zevrin_secrets_manager_core::crypto::PrivateKey& recipient,
                                       std::span<const std::uint8_t> envelope);

// Runs argv[0] (looked up in PATH) with `input` on standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input);

// A script in tests/fixtures.
std::filesystem::path fixture(std::string_view name);
// ZEVRINDB_TEST_NODE, else "node" from PATH.
std::string node_program();

}  // namespace zsm_test
