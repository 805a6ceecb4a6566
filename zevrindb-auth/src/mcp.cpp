#include "zevrindb/auth/mcp.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "zevrindb/auth/token.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/core/mcp_identity.hpp"
#include "zevrindb/core/mcp_pairing_proof.hpp"

namespace zevrindb::auth {

namespace logging = core::logging;
using core::PairedMcpClient;
using core::ZevrinDbError;

namespace {

constexpr std::string_view kMcpLogTarget = "zevrindb_auth::mcp";
constexpr std::string_view kRequestGone = "pairing request not found or expired";

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (66 bytes, 0 unused) }
constexpr std::array<std::uint8_t, 26> kSpkiPrefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                      0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                      0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};
constexpr std::size_t kSpkiLength = 91;

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, OsslDeleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using SigPtr = std::unique_ptr<ECDSA_SIG, OsslDeleter<ECDSA_SIG, ECDSA_SIG_free>>;

void random_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) {
    std::fputs("zevrindb: the system random source failed; refusing to draw pairing secrets\n", stderr);
    std::abort();
  }
}

std::string uuid_v4() {
  std::array<unsigned char, 16> b{};
  random_bytes(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::string now_rfc3339() {
  return core::json::format_date_time(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()),
      core::json::UtcSuffix::PlusZero);
}

std::string fingerprint_or_empty(std::string_view pubkey) { return core::spki_fingerprint(pubkey).value_or(""); }

// Equal texts, in time that depends only on the lengths.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  int differ = CRYPTO_memcmp(a.data(), b.data(), a.size());
  // Keeps the compiler from turning the result into an early exit.
  __asm__ __volatile__("" : "+r"(differ));
  return differ == 0;
}

// ECDSA P-256 / SHA-256 over `message`, the signature in its fixed 64-byte
// r||s form only.
bool verify_fixed_signature(std::string_view spki_b64, std::span<const std::uint8_t> signature,
                            std::span<const std::uint8_t> message) {
  if (signature.size() != 64) return false;
  const auto der = core::base64::decode(spki_b64);
  if (!der) return false;
  const unsigned char* p = der->data();
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())));
  if (!key) return false;
  SigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der_sig = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig.get(), &der_sig);
  if (der_len <= 0) return false;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  const bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), der_sig, static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
  OPENSSL_free(der_sig);
  return ok;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

constexpr auto kPendingInfoShape =
    core::json::record("PendingPairingInfo",                                                                 //
                       core::json::required("pairing_id", &PendingPairingInfo::pairing_id),                  //
                       core::json::required("client_name", &PendingPairingInfo::client_name),                //
                       core::json::required("client_version", &PendingPairingInfo::client_version),          //
                       core::json::required("pubkey_fingerprint", &PendingPairingInfo::pubkey_fingerprint),  //
                       core::json::required("expires_in_secs", &PendingPairingInfo::expires_in_secs));

}  // namespace

void write_json(core::json::Writer& w, const PendingPairingInfo& info) {
  core::json::write_record(w, info, kPendingInfoShape);
}

ZevrinDbError auth_err(std::string message) { return core::errors::Auth{std::move(message)}; }

std::expected<std::array<std::uint8_t, 65>, ZevrinDbError> p256_point_from_spki_b64(std::string_view pubkey) {
  const auto der = core::base64::decode(pubkey);
  if (!der) return std::unexpected(auth_err("pubkey is not valid base64"));
  const auto not_p256 = [] {
    return std::unexpected(auth_err("pubkey must be an uncompressed P-256 SubjectPublicKeyInfo"));
  };
  if (der->size() != kSpkiLength || !std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), der->begin()) ||
      (*der)[26] != 0x04) {
    return not_p256();
  }
  // The point must lie on the curve: OpenSSL refuses it otherwise.
  const unsigned char* p = der->data();
  if (!PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(der->size())))) return not_p256();
  std::array<std::uint8_t, 65> point{};
  std::copy(der->begin() + 26, der->end(), point.begin());
  return point;
}

McpPairingManager::McpPairingManager(std::uint64_t pairing_ttl_secs, std::uint64_t challenge_ttl_secs,
                                     std::uint64_t token_idle_ttl_secs, std::shared_ptr<const core::Clock> clock)
    : pairing_ttl_secs_(pairing_ttl_secs),
      challenge_ttl_secs_(challenge_ttl_secs),
      token_idle_ttl_secs_(token_idle_ttl_secs),
      clock_(std::move(clock)) {}

McpPairingManager::McpPairingManager() : McpPairingManager(120, 60, 900) {}

std::chrono::nanoseconds McpPairingManager::age(std::chrono::nanoseconds since) const {
  const auto t = now();
  return t > since ? t - since : std::chrono::nanoseconds(0);
}

bool McpPairingManager::expired(std::chrono::nanoseconds since, std::uint64_t ttl_secs) const {
  return age(since) >= std::chrono::seconds(ttl_secs);
}

void McpPairingManager::sweep_expired() {
  std::vector<PendingPairing> unanswered;
  {
    std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (expired(it->second.requested_at, pairing_ttl_secs_)) {
        if (it->second.undecided()) unanswered.push_back(std::move(it->second));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& request : unanswered) queue_expired_audit(request);
  {
    std::lock_guard lock(challenges_mutex_);
    std::erase_if(challenges_, [&](const auto& kv) { return expired(kv.second.issued_at, challenge_ttl_secs_); });
  }
  std::lock_guard lock(tokens_mutex_);
  std::erase_if(tokens_, [&](const auto& kv) { return expired(kv.second.last_used, token_idle_ttl_secs_); });
}

std::expected<PairStart, ZevrinDbError> McpPairingManager::begin_pair(std::string_view client_name,
                                                                      std::string_view client_version,
                                                                      std::string_view pubkey) {
  auto identity = core::sanitize_client_identity(client_name, client_version);
  if (!identity) return std::unexpected(std::move(identity.error()));
  if (auto point = p256_point_from_spki_b64(pubkey); !point) return std::unexpected(std::move(point.error()));
  sweep_expired();

  if (const auto known = client_by_pubkey(pubkey)) {
    if (known->revoked) return std::unexpected(core::errors::McpClientRevoked{});
    if (settings().remember_paired_clients) {
      Challenge challenge;
      random_bytes(challenge.bytes.data(), challenge.bytes.size());
      challenge.issued_at = now();
      const std::string text = core::base64::encode(challenge.bytes);
      std::lock_guard lock(challenges_mutex_);
      challenges_[known->client_id] = challenge;
      return PairStart{PairStart::Challenge{text}};
    }
  }

  // The reuse rule, the cap and the insert under one lock, so overlapping
  // calls cannot get past the cap or open two requests for one key.
  std::lock_guard lock(pending_mutex_);
  for (auto& [id, request] : pending_) {
    if (request.pubkey == pubkey && request.undecided()) {
      request.requested_at = now();
      return PairStart{PairStart::Pending{id}};
    }
  }
  if (pending_.size() >= kMaxPending) return std::unexpected(core::errors::RateLimited{});
  std::string pairing_id = uuid_v4();
  pending_.emplace(pairing_id, PendingPairing{std::move(identity->client_name), std::move(identity->client_version),
                                              std::string(pubkey), PendingPairing::Pending{}, now()});
  return PairStart{PairStart::Pending{std::move(pairing_id)}};
}

std::expected<PairPoll, ZevrinDbError> McpPairingManager::poll(std::string_view pairing_id, std::string_view proof) {
  const std::string id(pairing_id);
  std::string pubkey;
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return std::unexpected(ZevrinDbError::not_found(std::string(kRequestGone)));
    if (!expired(it->second.requested_at, pairing_ttl_secs_) && it->second.undecided()) {
      return PairPoll{PairPoll::Pending{}};
    }
    pubkey = it->second.pubkey;
  }
  // Checked outside the lock: a decided request changes no more, it only goes.
  const auto signature = core::base64::decode(proof);
  const bool proven = !proof.empty() && signature &&
                      verify_fixed_signature(pubkey, *signature, as_bytes(core::pairing_poll_message(pairing_id)));
  PendingPairing request;
  {
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(id);
    if (it == pending_.end()) return std::unexpected(ZevrinDbError::not_found(std::string(kRequestGone)));
    if (!proven) {
      // Whoever holds only the id learns the status; the decision stays for
      // the key's holder.
      const bool approved = std::holds_alternative<PendingPairing::Approved>(it->second.decision);
      if (approved && !expired(it->second.requested_at, pairing_ttl_secs_)) {
        return PairPoll{PairPoll::ApprovedUnproven{}};
      }
      return PairPoll{PairPoll::Denied{}};
    }
    request = std::move(it->second);
    pending_.erase(it);
  }
  const bool live = !expired(request.requested_at, pairing_ttl_secs_);
  if (live) {
    if (const auto* approved = std::get_if<PendingPairing::Approved>(&request.decision)) {
      return PairPoll{PairPoll::Approved{mint_token(approved->client_id), token_idle_ttl_secs_}};
    }
    return PairPoll{PairPoll::Denied{}};
  }
  if (request.undecided()) queue_expired_audit(request);
  return PairPoll{PairPoll::Denied{}};
}

std::expected<PairResponse, ZevrinDbError> McpPairingManager::respond(std::string_view pairing_id, bool approve) {
  std::lock_guard lock(pending_mutex_);
  const auto it = pending_.find(std::string(pairing_id));
  if (it == pending_.end() || expired(it->second.requested_at, pairing_ttl_secs_) || !it->second.undecided()) {
    return std::unexpected(ZevrinDbError::not_found(std::string(kRequestGone)));
  }
  PendingPairing& request = it->second;
  if (!approve) {
    request.decision = PendingPairing::Denied{};
    return PairResponse{PairResponse::Denied{request.client_name, fingerprint_or_empty(request.pubkey)}};
  }
  const std::string stamp = now_rfc3339();
  PairedMcpClient client;
  {
    // Pending before registry: the one nesting of the manager's locks.
    std::unique_lock registry(registry_mutex_);
    const auto known = std::find_if(registry_.begin(), registry_.end(),
                                    [&](const auto& kv) { return kv.second.pubkey == request.pubkey; });
    if (known == registry_.end()) {
      client = PairedMcpClient{uuid_v4(), request.client_name, request.pubkey, stamp, stamp, false};
    } else {
      if (known->second.revoked) return std::unexpected(core::errors::McpClientRevoked{});
      client = known->second;
      client.name = request.client_name;
      client.last_seen = stamp;
    }
    registry_[client.client_id] = client;
  }
  request.decision = PendingPairing::Approved{client.client_id};
  logging::info(kMcpLogTarget, "MCP pairing approved", {logging::field("client", client.name)});
  return PairResponse{PairResponse::Approved{std::move(client)}};
}

std::expected<PairVerified, ZevrinDbError> McpPairingManager::verify_challenge(std::string_view pubkey,
                                                                               std::string_view signature) {
  if (auto point = p256_point_from_spki_b64(pubkey); !point) return std::unexpected(std::move(point.error()));
  const auto known = client_by_pubkey(pubkey);
  if (!known) return std::unexpected(auth_err("unknown client public key"));
  if (known->revoked) return std::unexpected(core::errors::McpClientRevoked{});
  Challenge challenge;
  {
    std::lock_guard lock(challenges_mutex_);
    const auto it = challenges_.find(known->client_id);
    if (it == challenges_.end()) {
      return std::unexpected(auth_err("no outstanding challenge \u2014 call /api/mcp/pair first"));
    }
    challenge = it->second;
    challenges_.erase(it);  // used up, whatever follows
  }
  if (expired(challenge.issued_at, challenge_ttl_secs_)) {
    return std::unexpected(auth_err("challenge expired \u2014 call /api/mcp/pair again"));
  }
  const auto decoded = core::base64::decode(signature);
  if (!decoded) return std::unexpected(auth_err("signature is not valid base64"));
  if (!verify_fixed_signature(pubkey, *decoded, challenge.bytes)) {
    return std::unexpected(auth_err("challenge signature verification failed"));
  }
  {
    std::unique_lock lock(registry_mutex_);
    if (const auto it = registry_.find(known->client_id); it != registry_.end()) it->second.last_seen = now_rfc3339();
  }
  return PairVerified{mint_token(known->client_id), token_idle_ttl_secs_, known->client_id};
}

std::string McpPairingManager::mint_token(const std::string& client_id) {
  std::string token = generate_session_token();
  std::lock_guard lock(tokens_mutex_);
  tokens_[client_id] = IssuedToken{token, now()};
  return token;
}

std::expected<McpAuthContext, ZevrinDbError> McpPairingManager::validate_token(std::string_view token) {
  {
    // Asked in place: a copy of the settings would cost more than the scan.
    std::shared_lock lock(settings_mutex_);
    if (!settings_.authorize(core::McpAccess::Service{})) return std::unexpected(auth_err("MCP access is disabled"));
  }
  std::optional<std::string> client_id;
  {
    std::lock_guard lock(tokens_mutex_);
    // Every stored token is compared in full: the scan does not stop early.
    for (const auto& [id, issued] : tokens_) {
      if (same_secret(issued.token, token) && !client_id) client_id = id;
    }
    if (!client_id) return std::unexpected(core::errors::SessionNotFound{});
    const auto it = tokens_.find(*client_id);
    if (it == tokens_.end()) return std::unexpected(core::errors::SessionNotFound{});
    if (expired(it->second.last_used, token_idle_ttl_secs_)) {
      tokens_.erase(it);
      return std::unexpected(core::errors::SessionNotFound{});
    }
  }
  const auto owner = client(*client_id);
  if (!owner) return std::unexpected(core::errors::SessionNotFound{});
  {
    std::lock_guard lock(tokens_mutex_);
    const auto it = tokens_.find(*client_id);
    // Replaced or removed meanwhile: the presented token is no longer the live one.
    if (it == tokens_.end() || !same_secret(it->second.token, token)) {
      return std::unexpected(core::errors::SessionNotFound{});
    }
    if (owner->revoked) {
      tokens_.erase(it);
      return std::unexpected(core::errors::McpClientRevoked{});
    }
    it->second.last_used = now();
  }
  {
    // Every call the client makes counts as seeing it, not only its pairing; the
    // stamp is stored with the registry's next save.
    std::unique_lock lock(registry_mutex_);
    if (const auto it = registry_.find(owner->client_id); it != registry_.end()) it->second.last_seen = now_rfc3339();
  }
  return McpAuthContext{owner->client_id, owner->name};
}

std::expected<PairedMcpClient, ZevrinDbError> McpPairingManager::revoke(std::string_view client_id) {
  PairedMcpClient copy;
  {
    std::unique_lock lock(registry_mutex_);
    const auto it = registry_.find(std::string(client_id));
    if (it == registry_.end())
      return std::unexpected(ZevrinDbError::not_found(fmt::format("MCP client '{}'", client_id)));
    it->second.revoked = true;
    copy = it->second;
  }
  {
    std::lock_guard lock(tokens_mutex_);
    tokens_.erase(copy.client_id);
  }
  {
    std::lock_guard lock(challenges_mutex_);
    challenges_.erase(copy.client_id);
  }
  logging::info(kMcpLogTarget, "MCP client revoked", {logging::field("client", copy.name)});
  return copy;
}

std::vector<PairedMcpClient> McpPairingManager::revoke_all() {
  {
    std::lock_guard lock(tokens_mutex_);
    tokens_.clear();
  }
  {
    std::lock_guard lock(challenges_mutex_);
    challenges_.clear();
  }
  std::vector<PairedMcpClient> revoked;
  std::unique_lock lock(registry_mutex_);
  for (auto& [id, client] : registry_) {
    if (client.revoked) continue;
    client.revoked = true;
    revoked.push_back(client);
  }
  return revoked;
}

std::vector<PendingPairingInfo> McpPairingManager::pending_requests() {
  sweep_expired();
  std::vector<PendingPairingInfo> out;
  std::lock_guard lock(pending_mutex_);
  for (const auto& [id, request] : pending_) {
    if (!request.undecided()) continue;
    const auto whole_secs = std::chrono::duration_cast<std::chrono::seconds>(age(request.requested_at)).count();
    const auto age_secs = static_cast<std::uint64_t>(whole_secs);
    out.push_back(PendingPairingInfo{id, request.client_name, request.client_version,
                                     fingerprint_or_empty(request.pubkey),
                                     pairing_ttl_secs_ > age_secs ? pairing_ttl_secs_ - age_secs : 0});
  }
  return out;
}

std::optional<PairedMcpClient> McpPairingManager::client(std::string_view client_id) const {
  std::shared_lock lock(registry_mutex_);
  const auto it = registry_.find(std::string(client_id));
  if (it == registry_.end()) return std::nullopt;
  return it->second;
}

std::optional<PairedMcpClient> McpPairingManager::client_by_pubkey(std::string_view pubkey) const {
  std::shared_lock lock(registry_mutex_);
  for (const auto& [id, client] : registry_) {
    if (client.pubkey == pubkey) return client;
  }
  return std::nullopt;
}

std::vector<PairedMcpClient> McpPairingManager::paired_clients() const {
  std::shared_lock lock(registry_mutex_);
  std::vector<PairedMcpClient> out;
  out.reserve(registry_.size());
  for (const auto& [id, client] : registry_) out.push_back(client);
  return out;
}

void McpPairingManager::hydrate(std::vector<PairedMcpClient> clients) {
  std::unique_lock lock(registry_mutex_);
  registry_.clear();
  for (auto& client : clients) {
    std::string id = client.client_id;
    registry_.insert_or_assign(std::move(id), std::move(client));
  }
}

core::McpSettings McpPairingManager::settings() const {
  std::shared_lock lock(settings_mutex_);
  return settings_;
}

void McpPairingManager::set_settings(core::McpSettings settings) {
  bool switched_off = false;
  {
    std::unique_lock lock(settings_mutex_);
    switched_off = settings_.enabled && !settings.enabled;
    settings_ = std::move(settings);
  }
  if (!switched_off) return;
  {
    std::lock_guard lock(tokens_mutex_);
    tokens_.clear();
  }
  {
    std::lock_guard lock(challenges_mutex_);
    challenges_.clear();
  }
  std::lock_guard lock(pending_mutex_);
  pending_.clear();
}

void McpPairingManager::queue_expired_audit(const PendingPairing& request) {
  ExpiredPairingAudit record{request.client_name, fingerprint_or_empty(request.pubkey)};
  std::lock_guard lock(expired_mutex_);
  if (expired_.size() >= kMaxExpiredQueue) expired_.erase(expired_.begin());
  expired_.push_back(std::move(record));
}

std::vector<ExpiredPairingAudit> McpPairingManager::take_expired_unanswered() {
  std::vector<ExpiredPairingAudit> out;
  std::lock_guard lock(expired_mutex_);
  out.swap(expired_);
  return out;
}

}  // namespace zevrindb::auth
