#pragma once

#include <cstdint>
#include <optional>

#include "zevrindb/core/entities/connection/postgres_options.hpp"

namespace zevrindb::core {

// MySQL connection options, the payload of AdvancedOptions' "mysql" variant.
struct MysqlAdvancedOptions {
  std::optional<LoadBalanceHosts> load_balance_hosts;
  std::optional<std::uint32_t> connect_timeout_secs;  // per host; absent: the driver's 30 s

  friend bool operator==(const MysqlAdvancedOptions&, const MysqlAdvancedOptions&) = default;
};

}  // namespace zevrindb::core
