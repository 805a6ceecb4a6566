#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// One host of a structured multi-host list.
//
// JSON: {"host": "db1", "port": 5433}; "port" is left out when absent and
// reads null as absent; the positional form ["db1", 5433] or ["db1"] reads
// too. A port of 0 reads fine and is refused only when hosts are resolved.
struct HostEntry {
  std::string host;                   // used exactly as given, never trimmed
  std::optional<std::uint16_t> port;  // else the connection's port, else the kind's default

  friend bool operator==(const HostEntry&, const HostEntry&) = default;
};

void write_json(json::Writer& w, const HostEntry& entry);
void read_json(json::Reader& r, HostEntry& entry);

}  // namespace zevrindb::core
