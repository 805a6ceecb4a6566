#pragma once

// A thin-mode driver on the scripted Oracle peer, and the calls it sent.

#include <memory>
#include <stdexcept>
#include <string>

#include "oracle_test_support.hpp"
#include "zevrindb/driver_oracle/factory.hpp"

namespace zevrindb::driver_oracle::testing {

using tidewire::testing::json;

inline json number_column(const std::string& name) { return {{"name", name}, {"type", 2}, {"size", 22}}; }
inline json text_column(const std::string& name) { return {{"name", name}, {"type", 1}, {"size", 100}, {"csfrm", 1}}; }

inline std::unique_ptr<core::DatabaseDriver> connect_thin(const tidewire::testing::OraclePeer& peer) {
  core::ConnectionInfo info = peer_info(peer);
  core::OracleAdvancedOptions options;
  options.driver_mode = core::OracleDriverMode::Thin;
  options.connect_timeout_secs = 10;
  info.advanced_options = core::AdvancedOptions(options);
  auto driver = OracleDriverFactory().create(info);
  if (!driver) throw std::runtime_error("connect failed: " + driver.error().message());
  return std::move(*driver);
}

// The next call the peer saw that carried an SQL text, past the logon's
// session-user query.
inline json next_statement(tidewire::testing::OraclePeer& peer) {
  for (;;) {
    json call = peer.event("call");
    if (call.contains("sql") && call["sql"].is_string() &&
        call["sql"].get<std::string>() != std::string(kSessionUserQuery)) {
      return call;
    }
  }
}

inline std::string next_sql(tidewire::testing::OraclePeer& peer) {
  return next_statement(peer)["sql"].get<std::string>();
}

}  // namespace zevrindb::driver_oracle::testing
