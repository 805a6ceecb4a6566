#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/settings_world.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::server::testing {
namespace {

using nlohmann::json;

// While the secrets vault is locked no new browser session may start, and
// the browser's existing one stays as it was.
TEST(AppSessionWhileLocked, IsRefusedAndKeepsTheEarlierSession) {
  SettingsWorld world;
  const std::string earlier = world.open_session();
  ASSERT_EQ(world.send("POST", "/api/lock", world.approved()).status, 200u);

  const auto refused = world.send("POST", "/api/session/app", world.as(earlier));
  EXPECT_EQ(refused.status, 423u) << refused.body;
  const json error = json::parse(refused.body).at("error");
  EXPECT_EQ(error.at("code"), "LOCKED");
  EXPECT_EQ(error.at("message"), "App is locked");
  EXPECT_FALSE(refused.header("set-cookie").has_value());
  EXPECT_TRUE(world.run(world.engine().teardown().session_exists(earlier)));

  ASSERT_EQ(world.send("POST", "/api/lock/unlock", world.approved()).status, 200u);
  const auto created = world.send("POST", "/api/session/app", world.as(earlier));
  EXPECT_EQ(created.status, 200u) << created.body;
  EXPECT_FALSE(world.run(world.engine().teardown().session_exists(earlier)));
}

}  // namespace
}  // namespace zevrindb::server::testing
