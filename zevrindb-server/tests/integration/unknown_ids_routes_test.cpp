// What the routes answer for identifiers that name nothing: saved
// connections, vaults and a storage binding that do not exist are "not
// found", and no route that takes an identifier in its path fails as a
// server fault for one it does not know.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixture_databases.hpp"
#include "lib/route_table.hpp"
#include "support/settings_world.hpp"
#include "zevrindb/core/database_type.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

constexpr std::string_view kUnknown = "no-such-id-7f3a";

json error_of(const ClientResponse& answer) {
  const json body = json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body.at("error") : json();
}

TEST(UnknownIdRoutes, UnknownSavedConnectionsVaultsAndStorageBindingAreNotFound) {
  SettingsWorld world;
  const std::string session = world.open_session();
  struct Case {
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/api/connections/saved-public/nope/connect", "Not found: Saved connection 'nope' not found"},
      {"/api/connections/saved/nope/connect", "Not found: Saved connection 'nope' not found"},
      {"/api/connections/saved-public/vault:nope:rec/connect", "Not found: Zevrin Vault 'nope' has no keychain entry"},
      {"/api/zevrin-vault-public/nope/refresh", "Not found: Zevrin Vault 'nope' has no keychain entry"},
      {"/api/zevrin-vault/nope/refresh", "Not found: Zevrin Vault 'nope' has no keychain entry"},
      {"/api/storage/sync", "Not found: Storage vault not configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = world.send("POST", c.target, world.as(session));
    EXPECT_EQ(answer.status, 404u) << answer.body;
    const json error = error_of(answer);
    EXPECT_EQ(error.value("code", ""), "NOT_FOUND");
    EXPECT_EQ(error.value("message", ""), c.message);
  }
}

// The target of `pattern` with every capture filled with `id`.
std::string filled(std::string_view pattern, std::string_view id) {
  std::string out;
  while (!pattern.empty()) {
    const auto open = pattern.find('{');
    out.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    out.append(id);
    pattern.remove_prefix(pattern.find('}', open) + 1);
  }
  return out;
}

json connect_body(const core::ConnectionInfo& info) {
  json body{{"type", core::json_form(info.database_type)},
            {"host", info.database_type == core::DatabaseType::Sqlite ? info.database : info.host},
            {"username", info.username},
            {"password", std::string(info.password.expose_secret())},
            {"database", info.database}};
  if (info.port) body["port"] = *info.port;
  return body;
}

// Every route with a path capture, called as an approved session of a live
// database with an identifier that names nothing and a minimal body. A route
// that needs more body may refuse it (4xx); none may answer 500.
TEST(UnknownIdRoutes, NoCapturedRouteAnswersAServerFaultForAnUnknownId) {
  for (const Kind kind : {Kind::Sqlite, Kind::Postgres}) {
    SCOPED_TRACE(kind_name(kind));
    const FixtureDatabases databases(kind);
    SettingsWorld world;
    const auto connected =
        world.send("POST", "/api/connect", world.approved(), connect_body(databases.connection()).dump());
    ASSERT_EQ(connected.status, 200u) << connected.body;
    const auto cookie = connected.header("set-cookie");
    ASSERT_TRUE(cookie);
    const std::string token = cookie->substr(std::string_view("zevrindb_session=").size(),
                                             cookie->find(';') - std::string_view("zevrindb_session=").size());
    std::size_t walked = 0;
    for (const RouteSpec& spec : route_table()) {
      if (spec.path.find('{') == std::string_view::npos) continue;
      const std::string target = filled(spec.path, kUnknown);
      const auto answer = world.send(method_name(spec.method), target, world.as(token), "{}");
      EXPECT_NE(answer.status, 500u) << method_name(spec.method) << " " << target << ": " << answer.body;
      ++walked;
    }
    // The session outlives the walk: no route took it down for an unknown id.
    EXPECT_EQ(world.send("GET", "/api/schemas", world.as(token)).status, 200u);
    EXPECT_GT(walked, 0u);
  }
}

}  // namespace
}  // namespace zevrindb::server::testing
