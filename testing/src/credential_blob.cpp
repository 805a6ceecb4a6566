#include "zevrindb/testing/credential_blob.hpp"

#include <cstdio>

#include <gtest/gtest.h>

#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::testing {

std::string hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string credential_blob(const std::vector<std::string>& args) {
  std::string command =
      python_interpreter() + " " + (source_root() / "zevrindb-auth/tests/peers/credential_blob.py").string();
  // Arguments are hexadecimal, base64 or plain words: no quote to escape.
  for (const std::string& arg : args) command += " '" + arg + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run the credential blob helper";
    return {};
  }
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_EQ(status, 0) << "credential blob helper failed in mode " << (args.empty() ? "" : args.front());
  return out;
}

std::string plain_blob(std::string_view json) { return credential_blob({"plain", hex(json)}); }
std::string sealed_blob(std::string_view json, std::string_view key) {
  return credential_blob({"seal", std::string(key), hex(json)});
}

}  // namespace zevrindb::testing
