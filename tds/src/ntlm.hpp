#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tds::detail {

// "DOMAIN\user" split at the first backslash; no backslash: no domain.
struct NtlmIdentity {
  std::string domain;
  std::string user;
};
NtlmIdentity split_ntlm_user(std::string_view user);

std::vector<std::uint8_t> ntlm_negotiate();

struct NtlmChallenge {
  std::uint32_t flags = 0;
  std::array<std::uint8_t, 8> server_challenge{};
  std::vector<std::uint8_t> target_info;
  std::optional<std::uint64_t> timestamp;  // MsvAvTimestamp when the server sent one
};
NtlmChallenge parse_ntlm_challenge(std::span<const std::uint8_t> message);

// NTOWFv2: HMAC-MD5 keyed with the NT hash over upper-cased user and domain.
std::array<std::uint8_t, 16> ntowf_v2(std::string_view password, std::string_view user, std::string_view domain);

// The NTLMv2 AUTHENTICATE message. `client_challenge` and `now_filetime` are
// parameters so that the computation can be checked against known vectors.
std::vector<std::uint8_t> ntlm_authenticate(const NtlmChallenge& challenge, const NtlmIdentity& identity,
                                            std::string_view password,
                                            const std::array<std::uint8_t, 8>& client_challenge,
                                            std::uint64_t now_filetime);

// The NTLMv2 response proof for known inputs (NTProofStr).
std::array<std::uint8_t, 16> ntlm_v2_proof(const std::array<std::uint8_t, 16>& key,
                                           const std::array<std::uint8_t, 8>& server_challenge,
                                           std::span<const std::uint8_t> blob);

std::vector<std::uint8_t> ntlm_v2_blob(std::uint64_t filetime, const std::array<std::uint8_t, 8>& client_challenge,
                                       std::span<const std::uint8_t> target_info);

}  // namespace tds::detail
