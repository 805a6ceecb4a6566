#include "zevrindb/core/storage_namespace.hpp"

#include <array>
#include <cstddef>

#include <openssl/sha.h>

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kPersistenceModes = json::enum_spellings<PersistenceMode>("PersistenceMode", "none", "user", "resource");
constexpr std::string_view kDebugNames[] = {"Incognito", "User", "Resource"};

constexpr std::size_t kIncognitoChars = 12;

bool present(const std::optional<std::string_view>& id) { return id && !id->empty(); }

// Byte length of the first `count` characters (Unicode scalar values) of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (!continuation && chars++ == count) return i;
  }
  return text.size();
}

}  // namespace

std::string_view json_form(PersistenceMode mode) noexcept { return kPersistenceModes[mode]; }

std::string_view debug_name(PersistenceMode mode) noexcept { return kDebugNames[static_cast<std::size_t>(mode)]; }

std::string debug_string(const std::optional<PersistenceMode>& mode) {
  if (!mode) return "None";
  return "Some(" + std::string(debug_name(*mode)) + ")";
}

void write_json(json::Writer& w, PersistenceMode mode) { json::write_enum(w, mode, kPersistenceModes); }

void read_json(json::Reader& r, PersistenceMode& mode) {
  if (r.peek() != json::ValueKind::String) r.fail_invalid_type("variant identifier");
  json::read_enum(r, mode, kPersistenceModes);
}

std::string sha12(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(12);
  for (std::size_t i = 0; i < 6; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

std::string user_id_fingerprint(std::string_view user_id) { return sha12(user_id).substr(0, 8); }

std::expected<std::string, ZevrinDbError> compute_storage_namespace(PersistenceMode mode,
                                                                    std::optional<std::string_view> user_id,
                                                                    std::optional<std::string_view> resource_id,
                                                                    std::optional<std::string_view> incognito_id) {
  switch (mode) {
    case PersistenceMode::Incognito:
      if (!present(incognito_id)) {
        return std::unexpected(ZevrinDbError::internal("Incognito mode requires an incognito_id"));
      }
      return "_i_" + std::string(incognito_id->substr(0, prefix_bytes(*incognito_id, kIncognitoChars)));
    case PersistenceMode::User:
      if (!present(user_id)) return std::string("shared");
      return sha12(*user_id);
    case PersistenceMode::Resource:
      if (!present(resource_id)) {
        return std::unexpected(ZevrinDbError(errors::Auth{"session_persistence=resource requires resource_id"}));
      }
      return "_r_" + sha12(*resource_id);
  }
  return std::unexpected(ZevrinDbError::internal("unknown persistence mode"));
}

}  // namespace zevrindb::core
