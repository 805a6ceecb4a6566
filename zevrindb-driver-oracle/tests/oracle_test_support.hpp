#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "peer_fixture.hpp"
#include "zevrindb/core/entities/connection/connection_info.hpp"

namespace zevrindb::driver_oracle::testing {

// Paths of this build's probe, child program and stub client library folder.
std::string oic_probe_program();
std::string oracle_child_program();
std::string oic_stub_dir();

// Runs `command` through the shell and returns what it printed.
inline std::string run_command(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::array<char, 512> buffer{};
  std::string out;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  ::pclose(pipe);
  return out;
}

// The child program with `env` ("NAME=value ...") and no inherited loader
// path or raw-error switch.
inline std::string run_child(const std::string& env, const std::string& args) {
  return run_command("env -u LD_LIBRARY_PATH -u ZEVRINDB_RAW_ERRORS " + env + " '" + oracle_child_program() + "' " +
                     args + " 2>&1");
}

inline std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    start = end + 1;
  }
  return out;
}

// An Oracle connection to the scripted peer: plain TCP, scott/tiger.
inline core::ConnectionInfo peer_info(const tidewire::testing::OraclePeer& peer) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Oracle;
  info.host = "127.0.0.1";
  info.port = peer.port();
  info.database = "FREEPDB1";
  info.username = "scott";
  info.password = core::SecretString("tiger");
  info.ssl_mode = core::SslMode::disable;
  return info;
}

}  // namespace zevrindb::driver_oracle::testing
