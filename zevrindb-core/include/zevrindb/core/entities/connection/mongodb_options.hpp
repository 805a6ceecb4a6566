#pragma once

#include <optional>
#include <string>

#include "zevrindb/core/entities/connection/postgres_options.hpp"

namespace zevrindb::core {

// MongoDB connection options, the payload of AdvancedOptions' "mongodb"
// variant. Nothing here is secret.
struct MongoDbAdvancedOptions {
  std::optional<std::string> replica_set;
  std::optional<LoadBalanceHosts> load_balance_hosts;  // carried; the driver derives nothing from it
  std::optional<std::string> tls_ca_cert;              // PEM text itself, not a path; only with ssl_mode require
  std::optional<bool> allow_invalid_certificates;      // only with ssl_mode require

  friend bool operator==(const MongoDbAdvancedOptions&, const MongoDbAdvancedOptions&) = default;
};

}  // namespace zevrindb::core
