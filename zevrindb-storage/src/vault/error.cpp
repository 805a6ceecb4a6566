/*
 * Turns a VaultError into a message. The kind decides which fields are read: text for Zsm and
 * Internal, record_uid for the record errors, none for the others.
 */
#include "zevrindb/storage/vault/error.hpp"

#include <fmt/format.h>

namespace zevrindb::storage::vault {

std::string VaultError::display() const {
  switch (kind) {
    case Kind::BindFailed:
      return "could not bind to Zevrin Vault — token or config is invalid";
    case Kind::Timeout:
      return "Zevrin Vault did not respond in time — the token's data center may be unreachable, or the SDK is "
             "stuck retrying a key handshake";
    case Kind::Zsm:
      return fmt::format("ZSM error: {}", text);
    case Kind::Parse:
      // parse may be null, which leaves the reason empty rather than dereferencing nothing.
      return fmt::format("vault record {} could not be parsed: {}", record_uid, parse ? parse->display() : "");
    case Kind::NotFound:
      return fmt::format("vault record {} not found", record_uid);
    case Kind::NoCredentials:
      return fmt::format("vault record {} does not carry credentials", record_uid);
    case Kind::Internal:
      return fmt::format("internal: {}", text);
  }
  // Reached only when kind holds no listed value.
  return {};
}

}  // namespace zevrindb::storage::vault
