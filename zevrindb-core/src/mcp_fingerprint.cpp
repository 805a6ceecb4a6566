#include "zevrindb/core/mcp_fingerprint.hpp"

#include <array>

#include <openssl/sha.h>

#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kInfoShape =
    json::record("PairedMcpClientInfo",                                                           //
                 json::required("client_id", &PairedMcpClientInfo::client_id),                    //
                 json::required("name", &PairedMcpClientInfo::name),                              //
                 json::required("pubkey", &PairedMcpClientInfo::pubkey),                          //
                 json::nullable("pubkey_fingerprint", &PairedMcpClientInfo::pubkey_fingerprint),  //
                 json::required("created", &PairedMcpClientInfo::created),                        //
                 json::required("last_seen", &PairedMcpClientInfo::last_seen),                    //
                 json::required("revoked", &PairedMcpClientInfo::revoked));

}  // namespace

std::optional<std::string> spki_fingerprint(std::string_view pubkey_base64) {
  const auto der = base64::decode(pubkey_base64);
  if (!der) return std::nullopt;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(der->data(), der->size(), digest.data());
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(19);
  for (std::size_t i = 0; i < 8; ++i) {
    if (i > 0 && i % 2 == 0) out.push_back('-');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

PairedMcpClientInfo PairedMcpClientInfo::from(PairedMcpClient client) {
  auto fingerprint = spki_fingerprint(client.pubkey);
  return PairedMcpClientInfo{std::move(client.client_id),
                             std::move(client.name),
                             std::move(client.pubkey),
                             std::move(fingerprint),
                             std::move(client.created),
                             std::move(client.last_seen),
                             client.revoked};
}

void write_json(json::Writer& w, const PairedMcpClientInfo& info) { json::write_record(w, info, kInfoShape); }

}  // namespace zevrindb::core
