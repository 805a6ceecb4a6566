/*
 * Builds the two messages a client opens with, PRELOGIN and LOGIN7, and reads the server's
 * PRELOGIN answer in between. That answer shapes the login: its nonce and its
 * federated-authentication flag go into the token block of LOGIN7. Both messages hold a table of
 * offsets and lengths that points at data behind it, so an offset must be taken just before its
 * data is appended. A malformed answer is thrown as a Failure.
 */
#include "login.hpp"

#include <openssl/crypto.h>
#include <unistd.h>

#include <array>

#include "failure.hpp"
#include "packet.hpp"
#include "text.hpp"

namespace tds::detail {
namespace {

constexpr std::uint32_t kTds74 = 0x74000004;

std::string local_host_name() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the name stays terminated even if it is cut off.
  // A failed call gives an empty name, which the login sends as it is.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

std::vector<std::uint8_t> build_prelogin(const Config& config) {
  const bool token = std::holds_alternative<AccessToken>(config.auth);
  struct Option {
    std::uint8_t token;
    std::vector<std::uint8_t> data;
  };
  std::vector<Option> options = {
      {0x00, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},  // client version 1.0.0
      {0x01,
       {static_cast<std::uint8_t>(config.encryption == Encryption::Required ? PreloginEncryption::On
                                                                            : PreloginEncryption::NotSupported)}},
      {0x02, {0x00}},                    // default instance
      {0x03, {0x00, 0x00, 0x00, 0x00}},  // thread id
      {0x04, {0x00}},                    // no MARS
  };
  if (token) options.push_back({0x06, {0x01}});
  std::vector<std::uint8_t> out;
  // Each table entry takes 5 bytes and the terminator one. Five options make 26, so the version
  // data starts at 26 and the encryption byte, after 6 bytes of version, at 32.
  const std::size_t header = options.size() * 5 + 1;
  std::size_t offset = header;
  for (const auto& o : options) {
    out.push_back(o.token);
    out.push_back(static_cast<std::uint8_t>(offset >> 8));
    out.push_back(static_cast<std::uint8_t>(offset));
    out.push_back(static_cast<std::uint8_t>(o.data.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(o.data.size()));
    offset += o.data.size();
  }
  out.push_back(0xFF);
  for (const auto& o : options) out.insert(out.end(), o.data.begin(), o.data.end());
  return out;
}

PreloginReply parse_prelogin(std::span<const std::uint8_t> p) {
  PreloginReply reply;
  bool saw_encryption = false;
  // Walks the entries up to the 0xFF mark. Their order does not matter, and unknown tokens are
  // skipped, though their offsets are still checked.
  for (std::size_t at = 0;; at += 5) {
    if (at >= p.size()) fail_malformed("the server's PRELOGIN answer has no terminator");
    const std::uint8_t token = p[at];
    if (token == 0xFF) break;
    if (at + 5 > p.size()) fail_malformed("the server's PRELOGIN option table is truncated");
    const std::size_t offset = static_cast<std::size_t>(p[at + 1] << 8 | p[at + 2]);
    const std::size_t length = static_cast<std::size_t>(p[at + 3] << 8 | p[at + 4]);
    // Both numbers are at most 65535, so the sum cannot wrap. The test must come before subspan,
    // which does not check its arguments.
    if (offset + length > p.size()) fail_malformed("a PRELOGIN option of the server lies outside the message");
    const auto data = p.subspan(offset, length);
    switch (token) {
      case 0x01:
        // The length is tested first, so data[0] is read only when it exists, and the range test
        // keeps the cast within 0 to 3.
        if (length != 1 || data[0] > 3) fail_malformed("the server's PRELOGIN encryption option is invalid");
        reply.encryption = static_cast<PreloginEncryption>(data[0]);
        saw_encryption = true;
        break;
      case 0x06:
        reply.fedauth_required = length >= 1 && data[0] == 0x01;
        break;
      case 0x07:
        // A nonce of another length is ignored, and build_login7 then leaves it out of the token
        // block.
        if (length == 32) reply.nonce.assign(data.begin(), data.end());
        break;
      default:
        break;
    }
  }
  // The handshake decides on TLS from this option, so a missing one cannot be passed over.
  if (!saw_encryption) fail_malformed("the server's PRELOGIN answer lacks the encryption option");
  return reply;
}

std::vector<std::uint8_t> build_login7(const Config& config, const PreloginReply& prelogin,
                                       std::span<const std::uint8_t> sspi) {
  std::string user;
  std::vector<std::uint8_t> password;  // obfuscated UTF-16
  std::vector<std::uint8_t> feature_ext;
  // A SQL login fills user and password and a token fills the feature block. An NTLM login fills
  // neither, since its data arrives in sspi.
  if (const auto* sql = std::get_if<SqlLogin>(&config.auth)) {
    user = sql->user;
    append_utf16le(password, sql->password.expose_secret());
    // Each byte: swap the nibbles, then XOR with 0xA5.
    for (auto& b : password) b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
  } else if (const auto* token = std::get_if<AccessToken>(&config.auth)) {
    std::vector<std::uint8_t> bytes;
    append_utf16le(bytes, token->token.expose_secret());
    // The full size: id, length, options byte, token length, token, nonce and end mark. With it
    // the block is not reallocated, which would leave a copy of the token in freed memory.
    feature_ext.reserve(1 + 4 + 1 + 4 + bytes.size() + 32 + 1);
    Writer f{feature_ext};
    const bool nonce = prelogin.nonce.size() == 32;
    f.u8(0x02);  // FEDAUTH
    // Counts only what follows within this feature, without the id, this length or the end mark: a
    // 100-byte token with a nonce gives 1 + 4 + 100 + 32 = 137.
    f.u32(static_cast<std::uint32_t>(1 + 4 + bytes.size() + (nonce ? 32 : 0)));
    // Library 0x01 (security token) in bits 1..7, the echo of FEDAUTHREQUIRED in bit 0.
    f.u8(static_cast<std::uint8_t>((0x01 << 1) | (prelogin.fedauth_required ? 1 : 0)));
    f.u32(static_cast<std::uint32_t>(bytes.size()));
    f.bytes(bytes);
    if (nonce) f.bytes(prelogin.nonce);
    f.u8(0xFF);
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }

  const bool ntlm = !sspi.empty();
  const std::string host_name = local_host_name();
  // Reserve everything up front: a reallocation would leave a copy of the
  // obfuscated password or the token behind in freed memory.
  std::vector<std::uint8_t> out;
  out.reserve(94 +
              2 * (host_name.size() + user.size() + config.application_name.size() + config.host.size() +
                   config.database.size() + 16) +
              password.size() + sspi.size() + 4 + feature_ext.size());
  // The fixed part. Fields not set below stay zero, and the variable data starts at offset 94.
  out.assign(94, 0);
  Writer w{out};
  w.put_u32_at(4, kTds74);
  w.put_u32_at(8, config.packet_size);
  w.put_u32_at(12, 0x07000000);
  w.put_u32_at(16, static_cast<std::uint32_t>(::getpid()));
  out[24] = 0xE0;  // use-db warnings, initial database and language fatal
  out[25] = static_cast<std::uint8_t>(0x03 | (ntlm ? 0x80 : 0x00));  // ODBC defaults, language fatal, SSPI
  out[26] = 0x00;
  out[27] = static_cast<std::uint8_t>(feature_ext.empty() ? 0x00 : 0x10);
  w.put_u32_at(32, 0x0409);

  // Variable part: offsets count from the start of LOGIN7, lengths in characters.
  auto add_text = [&](std::size_t slot, std::string_view text) {
    const std::size_t before = out.size();
    append_utf16le(out, text);
    w.put_u16_at(slot, static_cast<std::uint16_t>(before));
    w.put_u16_at(slot + 2, static_cast<std::uint16_t>((out.size() - before) / 2));
  };
  // With the host name "pc1", slot 36 gets offset 94 and length 3, and the 6 bytes put the user at
  // 100.
  add_text(36, host_name);
  add_text(40, user);
  w.put_u16_at(44, static_cast<std::uint16_t>(out.size()));
  w.put_u16_at(46, static_cast<std::uint16_t>(password.size() / 2));
  out.insert(out.end(), password.begin(), password.end());
  OPENSSL_cleanse(password.data(), password.size());
  add_text(48, config.application_name);
  add_text(52, config.host);
  std::size_t extension_slot = 0;
  if (!feature_ext.empty()) {
    // The feature block is reached in two steps: this slot points at a 4-byte field, and that
    // field holds the block's offset, known only once the rest is written.
    w.put_u16_at(56, static_cast<std::uint16_t>(out.size()));
    w.put_u16_at(58, 4);
    extension_slot = out.size();
    w.u32(0);  // filled with the FeatureExt offset below
  }
  add_text(60, "zevrindb-tds");
  add_text(64, "");
  add_text(68, config.database);
  // 72..77: client MAC address, left zero.
  w.put_u16_at(78, static_cast<std::uint16_t>(out.size()));
  // This length is in bytes, unlike those of the texts, which count characters.
  w.put_u16_at(80, static_cast<std::uint16_t>(sspi.size()));
  out.insert(out.end(), sspi.begin(), sspi.end());
  add_text(82, "");  // database file to attach
  add_text(86, "");  // new password
  // The FeatureExt offset is the only 32-bit one, so the (possibly long) token goes last.
  if (!feature_ext.empty()) {
    w.put_u32_at(extension_slot, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), feature_ext.begin(), feature_ext.end());
    OPENSSL_cleanse(feature_ext.data(), feature_ext.size());
  }
  // The total length comes first in the message but is known only now that everything has been
  // appended.
  w.put_u32_at(0, static_cast<std::uint32_t>(out.size()));
  return out;
}

}  // namespace tds::detail
