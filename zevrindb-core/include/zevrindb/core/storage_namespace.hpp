#pragma once

// Where the settings repository keeps a session's documents: sessions of one
// user share a namespace, sessions bound to one resource share another, and
// an incognito session gets a private one.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

// How a session's settings and workspaces are stored. JSON: exactly "none",
// "user" or "resource" as a plain string (incognito is written "none").
enum class PersistenceMode : std::uint8_t {
  Incognito = 0,
  User = 1,
  Resource = 2,
};

std::string_view json_form(PersistenceMode mode) noexcept;
std::string_view debug_name(PersistenceMode mode) noexcept;
// "None", or "Some(User)" and the like.
std::string debug_string(const std::optional<PersistenceMode>& mode);

void write_json(json::Writer& w, PersistenceMode mode);
// Reads the plain string only; another text fails with the unknown-variant
// message naming the three accepted texts, another JSON type with
// "expected variant identifier".
void read_json(json::Reader& r, PersistenceMode& mode);

// The first 12 lower-case hexadecimal digits of the SHA-256 digest of `text`.
std::string sha12(std::string_view text);
// The first 8 of those digits: enough to tell user ids apart in a log
// without writing them.
std::string user_id_fingerprint(std::string_view user_id);

// Only the mode's own identity counts; identities are used as given (no
// trimming, no case folding). Failures: Incognito without an id is Internal
// "Incognito mode requires an incognito_id"; Resource without an id is Auth
// "session_persistence=resource requires resource_id". User without an id is
// the shared namespace "shared". An empty id counts as missing.
std::expected<std::string, ZevrinDbError> compute_storage_namespace(PersistenceMode mode,
                                                                    std::optional<std::string_view> user_id,
                                                                    std::optional<std::string_view> resource_id,
                                                                    std::optional<std::string_view> incognito_id);

}  // namespace zevrindb::core
