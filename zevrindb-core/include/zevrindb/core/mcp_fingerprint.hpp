#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/entities/mcp_paired_client.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// What a person compares by eye to tell two MCP keys apart: the first 8 bytes
// of the SHA-256 of the decoded key as "XXXX-XXXX-XXXX-XXXX". Both the desktop
// program and the sidecar print it, so it is computed here only. None when
// the text is not strict standard base64; the bytes are not checked to be a key.
std::optional<std::string> spki_fingerprint(std::string_view pubkey_base64);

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

  static PairedMcpClientInfo from(PairedMcpClient client);

  friend bool operator==(const PairedMcpClientInfo&, const PairedMcpClientInfo&) = default;
};

void write_json(json::Writer& w, const PairedMcpClientInfo& info);

}  // namespace zevrindb::core
