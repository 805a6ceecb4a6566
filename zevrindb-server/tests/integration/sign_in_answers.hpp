#pragma once

// What the sign-in route tests share: the test PostgreSQL server as a
// connect body (or credential payload) and the session token of an answer's
// cookie.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {

inline nlohmann::json postgres_body() {
  using zevrindb::testing::require_env;
  return {{"type", "postgres"},
          {"host", require_env("ZEVRINDB_TEST_PG_HOST")},
          {"port", std::stoi(require_env("ZEVRINDB_TEST_PG_PORT"))},
          {"username", require_env("ZEVRINDB_TEST_PG_USER")},
          {"password", require_env("ZEVRINDB_TEST_PG_PASSWORD")},
          {"database", require_env("ZEVRINDB_TEST_PG_DB")}};
}

inline std::optional<std::string> cookie_token(const ClientResponse& answer) {
  const auto cookie = answer.header("set-cookie");
  if (!cookie) return std::nullopt;
  const std::string prefix = "zevrindb_session=";
  return cookie->substr(prefix.size(), cookie->find(';') - prefix.size());
}

}  // namespace zevrindb::server::testing
