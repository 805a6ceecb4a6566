#include "zevrindb/testing/mcp_signer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::testing {

namespace {

std::string run_signer(const std::vector<std::string>& args) {
  std::string command =
      python_interpreter() + " " + (source_root() / "zevrindb-auth/tests/peers/mcp_signer.py").string();
  for (const auto& a : args) command += " '" + a + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  std::array<char, 512> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
  EXPECT_EQ(::pclose(pipe.release()), 0) << command;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

McpSigner::McpSigner(const std::filesystem::path& dir, const std::string& name)
    : key_file_(dir / (name + ".pem")), pubkey_(run_signer({"key", key_file_.string()})) {}

std::string McpSigner::sign(const std::string& challenge, const char* form) const {
  return run_signer({"sign", key_file_.string(), challenge, form});
}

std::string McpSigner::compressed() const { return run_signer({"compressed", key_file_.string()}); }

std::string McpSigner::fingerprint() const { return run_signer({"fingerprint", key_file_.string()}); }

}  // namespace zevrindb::testing
