#pragma once

#include <string>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// One MCP client (one sidecar key) the user approved. Revoking marks it;
// nothing deletes it, so a revoked key stays refused.
//
// JSON: the six members in declared order, all always written. Read from an
// object (unknown keys skipped, the five texts required, a missing "revoked"
// false) or from an array of five or six values. The texts are kept as they
// are: nothing checks the id, the key or the times.
struct PairedMcpClient {
  std::string client_id;  // lower-case UUID v4; also the key of its override
  std::string name;       // as cleaned from the pairing request
  std::string pubkey;     // standard base64 of the DER public key, as the sidecar sent it
  std::string created;    // RFC 3339 UTC with "+00:00"
  std::string last_seen;  // same form
  bool revoked = false;

  friend bool operator==(const PairedMcpClient&, const PairedMcpClient&) = default;
};

void write_json(json::Writer& w, const PairedMcpClient& client);
void read_json(json::Reader& r, PairedMcpClient& client);

}  // namespace zevrindb::core
