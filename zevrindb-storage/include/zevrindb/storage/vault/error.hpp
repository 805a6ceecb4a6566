/*
 * Carries a vault failure as a plain value, a kind plus the details that kind needs, built by one
 * factory per kind and returned through std::expected.
 */
#pragma once

// How work on an attached vault fails.

#include <cstdint>
#include <optional>
#include <string>

#include "zevrindb/storage/vault/parser.hpp"

namespace zevrindb::storage::vault {

struct VaultError {
  enum class Kind : std::uint8_t { BindFailed, Timeout, Zsm, Parse, NotFound, NoCredentials, Internal };

  Kind kind = Kind::Internal;
  std::string text;        // Zsm and Internal: the message
  std::string record_uid;  // Parse, NotFound, NoCredentials
  // Among the factories only parse_failed fills this, next to the uid of the record concerned.
  std::optional<ParseError> parse;

  // The factories fill the members by position, so swapping text and record_uid, both strings,
  // would still compile but put uids where messages belong.
  static VaultError bind_failed() { return {Kind::BindFailed, {}, {}, {}}; }
  static VaultError timeout() { return {Kind::Timeout, {}, {}, {}}; }
  static VaultError zsm(std::string message) { return {Kind::Zsm, std::move(message), {}, {}}; }
  static VaultError parse_failed(std::string uid, ParseError error) {
    return {Kind::Parse, {}, std::move(uid), std::move(error)};
  }
  static VaultError not_found(std::string uid) { return {Kind::NotFound, {}, std::move(uid), {}}; }
  static VaultError no_credentials(std::string uid) { return {Kind::NoCredentials, {}, std::move(uid), {}}; }
  static VaultError internal(std::string message) { return {Kind::Internal, std::move(message), {}, {}}; }

  std::string display() const;
};

}  // namespace zevrindb::storage::vault
