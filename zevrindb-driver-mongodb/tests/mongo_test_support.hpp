#pragma once

// A private MongoDB stand-in per test (tests/peer/mongo_standin.py), its
// control port, and connection records that reach it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/driver_mongodb/driver.hpp"
#include "zevrindb/driver_mongodb/options.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace mongo_test {

struct PeerOptions {
  std::vector<std::string> users = {};  // "name:password"
  bool tls = false;
  std::vector<std::string> mechanisms = {};  // the SCRAM mechanisms the users have credentials for; empty: both
};

class StandIn {
 public:
  explicit StandIn(const PeerOptions& options = {});

  std::uint16_t port() const { return process_->port(); }
  std::uint16_t tls_port() const { return tls_port_; }
  const std::string& ca_pem() const { return ca_pem_; }

  // One control request; throws when the stand-in reports an error.
  nlohmann::json control(const nlohmann::json& request) const;
  // Every command received so far, each {"db", "command", "body"}.
  nlohmann::json requests() const;
  // The received commands named `command` (case-insensitive).
  std::vector<nlohmann::json> requests_named(const std::string& command) const;
  void fail(const std::string& command, int code, const std::string& errmsg) const;
  void fail_mode(const std::string& command, const std::string& mode) const;
  // `documents` is a canonical Extended JSON array.
  void seed(const std::string& db, const std::string& collection, const std::string& documents) const;

 private:
  std::unique_ptr<zevrindb::testing::TempDir> tls_dir_;
  std::unique_ptr<zevrindb::testing::ScriptedPeer> process_;
  std::uint16_t control_port_ = 0;
  std::uint16_t tls_port_ = 0;
  std::string ca_pem_;
};

// A plain connection to 127.0.0.1:`port` of the given database.
zevrindb::core::ConnectionInfo info_for(std::uint16_t port, std::string database = "");

// Time limits short enough for failing connects in a test.
zevrindb::driver_mongodb::ClientLimits short_limits();

// build_driver, failing the test on error.
std::unique_ptr<zevrindb::driver_mongodb::MongoDbDriver> open_driver(const zevrindb::core::ConnectionInfo& info);

}  // namespace mongo_test
