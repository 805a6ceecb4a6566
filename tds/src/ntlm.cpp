/*
 * Builds the client's two NTLM messages and reads the server's challenge that comes between them.
 * The bytes of ntlm_negotiate go out first, the reply goes through parse_ntlm_challenge, and
 * ntlm_authenticate turns the parsed result and the password into the final message. The password
 * is never sent: it only yields a key, which authenticates the server's challenge together with a
 * blob of time, client challenge and target information. Nothing is kept between calls, so the
 * caller carries the parsed challenge and supplies the client challenge and the clock.
 */
#include "ntlm.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <cstring>
#include <iterator>

#include "failure.hpp"
#include "md4.hpp"
#include "packet.hpp"
#include "text.hpp"

namespace tds::detail {
namespace {

// The closing zero byte belongs to the signature, so all 8 bytes are written and compared.
constexpr std::uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::uint32_t kNegotiateUnicode = 0x00000001;
constexpr std::uint32_t kRequestTarget = 0x00000004;
constexpr std::uint32_t kNegotiateNtlm = 0x00000200;
constexpr std::uint32_t kAlwaysSign = 0x00008000;
constexpr std::uint32_t kExtendedSessionSecurity = 0x00080000;
constexpr std::uint32_t kTargetInfo = 0x00800000;
constexpr std::uint32_t kNegotiate128 = 0x20000000;
constexpr std::uint32_t kNegotiate56 = 0x80000000;
// These flags are offered in the first message and also bound what ntlm_authenticate sends back.
constexpr std::uint32_t kClientFlags = kNegotiateUnicode | kRequestTarget | kNegotiateNtlm | kAlwaysSign |
                                       kExtendedSessionSecurity | kTargetInfo | kNegotiate128 | kNegotiate56;

std::array<std::uint8_t, 16> hmac_md5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // An MD5 HMAC is 16 bytes long, so it fills the array exactly and the length stored in len is
  // not needed.
  std::array<std::uint8_t, 16> out{};
  unsigned int len = 0;
  HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
  return out;
}

std::vector<std::uint8_t> utf16(std::string_view s) {
  std::vector<std::uint8_t> out;
  append_utf16le(out, s);
  return out;
}

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // char above 0x7F can have.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

NtlmIdentity split_ntlm_user(std::string_view user) {
  // Only the first backslash splits, so A\B\c gives domain A and user B\c. A name such as
  // user@domain has none and stays whole in the user part.
  const auto slash = user.find('\\');
  if (slash == std::string_view::npos) return {"", std::string(user)};
  return {std::string(user.substr(0, slash)), std::string(user.substr(slash + 1))};
}

std::vector<std::uint8_t> ntlm_negotiate() {
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  Writer w{out};
  w.u32(1);
  w.u32(kClientFlags);
  w.u64(0);  // domain name fields: none
  w.u64(0);  // workstation fields: none
  return out;
}

NtlmChallenge parse_ntlm_challenge(std::span<const std::uint8_t> m) {
  // Neither reader checks bounds, so the size test has to come first in the condition below. Its
  // 48 bytes cover the last header field read here, the 4-byte offset at 44.
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(m[at] | (m[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (m.size() < 48 || std::memcmp(m.data(), kSignature, 8) != 0 || u32(8) != 2) {
    fail_malformed("the server's NTLM challenge is not a CHALLENGE message");
  }
  NtlmChallenge c;
  c.flags = u32(20);
  std::memcpy(c.server_challenge.data(), m.data() + 24, 8);
  const std::uint32_t info_len = u16(40);
  const std::uint32_t info_off = u32(44);
  // The sum is taken in 64 bits because it could wrap in 32: an offset of 0xFFFFFFFF plus a length
  // of 2 would come out as 1 and pass.
  if (static_cast<std::uint64_t>(info_off) + info_len > m.size()) {
    fail_malformed("the server's NTLM target information lies outside the message");
  }
  c.target_info.assign(m.begin() + info_off, m.begin() + info_off + info_len);
  // Each entry is a 2-byte id, a 2-byte length and the value, so an 8-byte timestamp takes 12
  // bytes. Every pass moves on by at least 4, which ends the loop even when lengths are zero.
  for (std::size_t at = 0; at + 4 <= c.target_info.size();) {
    const auto& t = c.target_info;
    const std::uint32_t id = t[at] | (t[at + 1] << 8);
    const std::uint32_t len = t[at + 2] | (t[at + 3] << 8);
    if (id == 0) break;
    if (at + 4 + len > t.size()) fail_malformed("an NTLM target information entry overruns its list");
    // A timestamp entry of another length is passed over and leaves the field empty, which makes
    // ntlm_authenticate use the caller's clock and an LMv2 response.
    if (id == 7 && len == 8) {
      std::uint64_t ts = 0;
      for (int i = 0; i < 8; ++i) ts |= static_cast<std::uint64_t>(t[at + 4 + static_cast<std::size_t>(i)]) << (8 * i);
      c.timestamp = ts;
    }
    at += 4 + len;
  }
  return c;
}

// The password becomes UTF-16LE, its MD4 is the NT hash, and that hash keys an HMAC over the
// names. Only the user is upper-cased: user ann in domain Corp is hashed as ANNCorp.
std::array<std::uint8_t, 16> ntowf_v2(std::string_view password, std::string_view user, std::string_view domain) {
  std::vector<std::uint8_t> pw = utf16(password);
  std::array<std::uint8_t, 16> nt_hash = md4(pw);
  // OPENSSL_cleanse is used because a plain memset on a buffer about to die may be optimised away.
  OPENSSL_cleanse(pw.data(), pw.size());
  const std::vector<std::uint8_t> who = utf16(upper_ascii(user) + std::string(domain));
  auto key = hmac_md5(nt_hash, who);
  OPENSSL_cleanse(nt_hash.data(), nt_hash.size());
  return key;
}

std::vector<std::uint8_t> ntlm_v2_blob(std::uint64_t filetime, const std::array<std::uint8_t, 8>& client_challenge,
                                       std::span<const std::uint8_t> target_info) {
  // The fixed parts add up to 32 bytes (1 + 1 + 6 + 8 + 8 + 4 and the closing 4), so 100 bytes of
  // target information give a blob of 132.
  std::vector<std::uint8_t> blob;
  Writer w{blob};
  w.u8(1);
  w.u8(1);
  w.le(0, 6);
  w.u64(filetime);
  w.bytes(client_challenge);
  w.u32(0);
  w.bytes(target_info);
  w.u32(0);
  return blob;
}

std::array<std::uint8_t, 16> ntlm_v2_proof(const std::array<std::uint8_t, 16>& key,
                                           const std::array<std::uint8_t, 8>& server_challenge,
                                           std::span<const std::uint8_t> blob) {
  std::vector<std::uint8_t> data(server_challenge.begin(), server_challenge.end());
  // The blob hashed here must be byte for byte the one sent after the proof, since the server
  // repeats the computation over what it receives.
  data.insert(data.end(), blob.begin(), blob.end());
  return hmac_md5(key, data);
}

std::vector<std::uint8_t> ntlm_authenticate(const NtlmChallenge& challenge, const NtlmIdentity& identity,
                                            std::string_view password,
                                            const std::array<std::uint8_t, 8>& client_challenge,
                                            std::uint64_t now_filetime) {
  auto key = ntowf_v2(password, identity.user, identity.domain);
  const std::uint64_t time = challenge.timestamp.value_or(now_filetime);
  const std::vector<std::uint8_t> blob = ntlm_v2_blob(time, client_challenge, challenge.target_info);
  const auto proof = ntlm_v2_proof(key, challenge.server_challenge, blob);
  std::vector<std::uint8_t> nt(proof.begin(), proof.end());
  nt.insert(nt.end(), blob.begin(), blob.end());

  // With a server timestamp the LM response is all zeros; otherwise LMv2.
  std::vector<std::uint8_t> lm(24, 0);
  if (!challenge.timestamp) {
    // The 16-byte HMAC over both challenges, followed by the 8-byte client challenge, fills the 24
    // bytes exactly.
    std::vector<std::uint8_t> data(challenge.server_challenge.begin(), challenge.server_challenge.end());
    data.insert(data.end(), client_challenge.begin(), client_challenge.end());
    const auto lm_proof = hmac_md5(key, data);
    std::memcpy(lm.data(), lm_proof.data(), 16);
    std::memcpy(lm.data() + 16, client_challenge.data(), 8);
  }
  // The key is wiped only now because the LMv2 response above needs it as well.
  OPENSSL_cleanse(key.data(), key.size());

  const std::vector<std::uint8_t> domain = utf16(identity.domain);
  const std::vector<std::uint8_t> user = utf16(identity.user);
  // Flags the server did not return are dropped, except Unicode and NTLM, which stay set because
  // the names are written as UTF-16 and the response is NTLM in any case.
  const std::uint32_t flags = kClientFlags & (challenge.flags | kNegotiateUnicode | kNegotiateNtlm);

  // Header fields, then the payload: domain, user, LM response, NT response;
  // workstation and session key are empty and point at the end.
  const auto domain_off = static_cast<std::uint32_t>(64);
  const auto user_off = domain_off + static_cast<std::uint32_t>(domain.size());
  const auto lm_off = user_off + static_cast<std::uint32_t>(user.size());
  const auto nt_off = lm_off + static_cast<std::uint32_t>(lm.size());
  const auto end_off = nt_off + static_cast<std::uint32_t>(nt.size());
  std::vector<std::uint8_t> out(std::begin(kSignature), std::end(kSignature));
  Writer w{out};
  w.u32(3);
  auto field = [&w](std::size_t len, std::uint32_t at) {
    w.u16(static_cast<std::uint16_t>(len));
    w.u16(static_cast<std::uint16_t>(len));
    w.u32(at);
  };
  // The header lists the responses before the names while the payload has the names first, so the
  // offsets must be changed together with the order of the writes below.
  field(lm.size(), lm_off);
  field(nt.size(), nt_off);
  field(domain.size(), domain_off);
  field(user.size(), user_off);
  field(0, end_off);
  field(0, end_off);
  w.u32(flags);
  w.bytes(domain);
  w.bytes(user);
  w.bytes(lm);
  w.bytes(nt);
  return out;
}

}  // namespace tds::detail
