/*
 * Keeps a client's P-256 key pair in a KeyStore and signs server challenges with it.
 * load_or_generate reads the stored key, or creates and stores one when there is none; either way
 * the key then passes the same decoding and curve check before a PairingIdentity is made. The
 * identity holds the private key together with its public half as text, and sign_challenge works
 * from that held key without going back to the store. Failures come back as McpFailure values.
 */
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <vector>

#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/mcp/auth.hpp"

namespace zevrindb::mcp {
namespace {

constexpr std::string_view kAuthLogTarget = "zevrindb_mcp::auth";

// The DER SubjectPublicKeyInfo header of an id-ecPublicKey / prime256v1 key
// (RFC 5480); the 65-byte uncompressed point follows.
constexpr std::array<unsigned char, 26> kSpkiHeader = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                       0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                       0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
// 26 header bytes and 65 point bytes make 91; the point is one format byte and two coordinates of
// 32 bytes each.
constexpr std::size_t kSpkiLength = kSpkiHeader.size() + 65;

// The free function is a template argument, so the deleter carries no state and each OpenSSL type
// gets its own matching release function.
template <typename T, void (*Free)(T*)>
struct OsslFree {
  void operator()(T* p) const { Free(p); }
};
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OsslFree<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, OsslFree<ECDSA_SIG, ECDSA_SIG_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslFree<EVP_MD_CTX, EVP_MD_CTX_free>>;

// Callers wrap a result first and test it afterwards. A shared_ptr made from a null pointer and a
// deleter still calls that deleter, which is harmless because EVP_PKEY_free ignores null.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY* key) { return {key, EVP_PKEY_free}; }

// Key material in a byte buffer, wiped when it goes away.
struct WipedBytes {
  // Size the buffer once, before key bytes go in: growing it later could move the contents and
  // leave the old block unwiped.
  std::vector<unsigned char> bytes;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

McpFailure not_p256() { return McpFailure::error("stored pairing key is not a valid P-256 key"); }

bool is_p256(EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "EC") != 1) return false;
  std::array<char, 64> group{};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(), &length) != 1) {
    return false;
  }
  // The key type "EC" also covers other curves, so the group name decides. OpenSSL reports P-256
  // under the name prime256v1, even though generate_pkcs8_base64 asks for it as "P-256".
  return std::string_view(group.data(), length) == "prime256v1";
}

// A PKCS#8 document of a P-256 key, the whole of `der` and nothing after it.
std::expected<std::shared_ptr<EVP_PKEY>, McpFailure> parse_pkcs8(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  // The decoder moves `p` past what it read, so `p` stops short of the end when bytes follow the
  // document.
  if (!info || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return std::unexpected(not_p256());
  }
  auto key = own(EVP_PKCS82PKEY(info.get()));
  if (!key || !is_p256(key.get())) return std::unexpected(not_p256());
  return key;
}

// Gives the public key as base64 of its 91-byte DER form. A key encoded with a compressed point
// has another length and is refused, so the text has one fixed shape.
std::expected<std::string, McpFailure> public_key_text(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return std::unexpected(not_p256());
  const std::string_view bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  // The length is compared first, so the header comparison cannot read past a shorter buffer.
  const bool fixed_form = bytes.size() == kSpkiLength && std::equal(kSpkiHeader.begin(), kSpkiHeader.end(), der);
  std::string text = fixed_form ? core::base64::encode(bytes) : std::string();
  // OpenSSL allocated this buffer and `bytes` looks into it, so the encoding has to come before
  // the release, and the release before either return.
  OPENSSL_free(der);
  if (!fixed_form) return std::unexpected(not_p256());
  return text;
}

// A new key as base64 of its PKCS#8 document.
std::expected<core::SecretString, McpFailure> generate_pkcs8_base64() {
  const auto key = own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return std::unexpected(McpFailure::error("keypair generation failed"));
  const Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
  // With a null output the call only measures. The -1 lets a failed conversion and a failed
  // measurement share one error path.
  const int length = info ? i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr) : -1;
  if (length <= 0) return std::unexpected(McpFailure::error("keypair export failed"));
  WipedBytes der;
  der.bytes.resize(static_cast<std::size_t>(length));
  // The encoder advances the pointer it is given, so it gets a copy and the buffer's own start
  // stays usable for the encoding below.
  unsigned char* out = der.bytes.data();
  if (i2d_PKCS8_PRIV_KEY_INFO(info.get(), &out) != length) {
    return std::unexpected(McpFailure::error("keypair export failed"));
  }
  return core::base64::encode_secret(
      std::string_view(reinterpret_cast<const char*>(der.bytes.data()), der.bytes.size()));
}

}  // namespace

std::expected<PairingIdentity, McpFailure> PairingIdentity::load_or_generate(KeyStore& store,
                                                                             const ClientIdentity& client) {
  const std::string account = pairing_account(client);
  auto stored = store.get(account);
  // A failed read ends here; only a successful read that found nothing leads to a new key.
  // Otherwise a store that cannot be read for a moment would lead to a second identity.
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::optional<core::SecretString> secret = std::move(*stored);
  if (!secret) {
    auto generated = generate_pkcs8_base64();
    if (!generated) return std::unexpected(std::move(generated.error()));
    // The new key is used only after the store has taken it. One that was not saved would be gone
    // after this run, and the next start would present a different public key.
    auto added = store.add(account, generated->expose_secret());
    if (!added) return std::unexpected(std::move(added.error()));
    if (*added == KeyStore::AddOutcome::Added) {
      core::logging::info(kAuthLogTarget, "generated new MCP pairing keypair (private key in OS keychain)");
      secret = std::move(*generated);
    } else {
      // Another process of this client stored its key first: use that one,
      // which is the one that stays.
      auto winner = store.get(account);
      if (!winner) return std::unexpected(std::move(winner.error()));
      if (!*winner) return std::unexpected(McpFailure::error("OS keychain read failed: the stored key went away"));
      secret = std::move(**winner);
    }
  }

  const auto der =
      core::base64::decode(secret->expose_secret(), core::base64::Alphabet::Standard, core::base64::Padding::Required);
  if (!der) return std::unexpected(McpFailure::error("stored pairing key is corrupt"));
  auto key = parse_pkcs8(der->expose_secret());
  if (!key) return std::unexpected(std::move(key.error()));
  auto text = public_key_text(key->get());
  if (!text) return std::unexpected(std::move(text.error()));
  return PairingIdentity(std::move(*key), std::move(*text));
}

// Signs the decoded bytes of the challenge, not its base64 text, with ECDSA over SHA-256. The
// answer is base64 of 64 bytes, r followed by s, and not the DER form that OpenSSL produces.
std::expected<std::string, McpFailure> PairingIdentity::sign_challenge(std::string_view challenge) const {
  const auto bytes = core::base64::decode(challenge, core::base64::Alphabet::Standard, core::base64::Padding::Required);
  if (!bytes) return std::unexpected(McpFailure::error("server challenge is not valid base64"));
  const auto failed = [] { return std::unexpected(McpFailure::error("challenge signing failed")); };

  const MdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1) return failed();
  const auto* message = reinterpret_cast<const unsigned char*>(bytes->expose_secret().data());
  std::size_t length = 0;
  // The first call only asks for the largest possible size. The second writes the signature and
  // sets `length` to what it used, which can be less because DER integers vary in size; that is
  // why the parse below takes `length` and not the buffer's size.
  if (EVP_DigestSign(context.get(), nullptr, &length, message, bytes->size()) != 1) return failed();
  std::vector<unsigned char> der(length);
  if (EVP_DigestSign(context.get(), der.data(), &length, message, bytes->size()) != 1) return failed();

  const unsigned char* p = der.data();
  const SigPtr signature(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length)));
  if (!signature) return failed();
  std::array<unsigned char, 64> fixed{};
  // Padding on the left keeps both halves at fixed places: an r that fits in 31 bytes gets one
  // zero byte in front, and s still starts at byte 32.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), fixed.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), fixed.data() + 32, 32) != 32) {
    return failed();
  }
  return core::base64::encode(fixed);
}

}  // namespace zevrindb::mcp
