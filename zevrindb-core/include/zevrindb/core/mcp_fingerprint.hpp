#pragma once

#include <optional>
#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// A paired client as the client list shows it, with the fingerprint of its
// key. Written only: the seven members in declared order, an absent
// fingerprint (a key that is not base64) as null.
struct PairedMcpClientInfo {
  std::string client_id;
  std::string name;
  std::string pubkey;
  std::optional<std::string> pubkey_fingerprint;
  std::string created;
  std::string last_seen;
  bool revoked = false;

  friend bool operator==(const PairedMcpClientInfo&, const PairedMcpClientInfo&) = default;
};

void write_json(json::Writer& w, const PairedMcpClientInfo& info);

}  // namespace zevrindb::core
