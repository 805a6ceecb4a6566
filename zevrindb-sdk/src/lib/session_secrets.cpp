/*
 * Decides whether a session can be lent to another connection: it must have entra_lend_since set
 * and point at the same SQL Server host and port.
 */
#include <algorithm>

#include "lib/engine_state.hpp"
#include "zevrindb/sdk/active_session.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace {

constexpr std::uint16_t kMssqlDefaultPort = 1433;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only A to Z are folded, so the result does not depend on the locale.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

// An absent port counts as 1433 on both sides, so DB1 without a port matches db1 on 1433 but not
// db1 on 1434.
bool SessionSecrets::is_mssql_server(std::string_view target_host, std::optional<std::uint16_t> target_port) const {
  return database_type == core::DatabaseType::Mssql && equal_ignoring_ascii_case(host, target_host) &&
         port.value_or(kMssqlDefaultPort) == target_port.value_or(kMssqlDefaultPort);
}

std::optional<std::pair<std::string, std::optional<std::uint16_t>>> SessionSecrets::lendable_server() const {
  if (!entra_lend_since) return std::nullopt;
  return std::pair(host, port);
}

bool Connector::has_lendable_session(std::string_view host, std::optional<std::uint16_t> port) const {
  return s_.session_secrets.any([&](const std::string&, const SessionSecrets& secrets) {
    return secrets.entra_lend_since.has_value() && secrets.is_mssql_server(host, port);
  });
}

}  // namespace zevrindb::sdk
