#pragma once

// PostgreSQL connection options, the payload of AdvancedOptions' "postgres"
// variant. Option enumerations read their spelling, or a one-key object
// whose value is null or {}; any other JSON type fails naming "string or map".

#include <cstdint>
#include <optional>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// The server session a multi-host connection must land on; the values of
// libpq's target_session_attrs. JSON: "any", "read-write", "read-only",
// "primary", "standby", "prefer-standby".
enum class TargetSessionAttrs : std::uint8_t { Any, ReadWrite, ReadOnly, Primary, Standby, PreferStandby };

// Whether each connect shuffles the attempt order of the hosts; absent
// behaves as Disable. JSON: "disable", "random". Shared by the MySQL and
// MongoDB options.
enum class LoadBalanceHosts : std::uint8_t { Disable, Random };

std::string_view wire_form(TargetSessionAttrs value) noexcept;
std::string_view wire_form(LoadBalanceHosts value) noexcept;

void write_json(json::Writer& w, TargetSessionAttrs value);
void read_json(json::Reader& r, TargetSessionAttrs& value);
void write_json(json::Writer& w, LoadBalanceHosts value);
void read_json(json::Reader& r, LoadBalanceHosts& value);

struct PostgresAdvancedOptions {
  std::optional<TargetSessionAttrs> target_session_attrs;  // absent: the first host that connects
  std::optional<LoadBalanceHosts> load_balance_hosts;
  std::optional<std::uint32_t> connect_timeout_secs;  // per host; absent: the driver's 30 s

  friend bool operator==(const PostgresAdvancedOptions&, const PostgresAdvancedOptions&) = default;
};

}  // namespace zevrindb::core
