/*
 * Checks that deleting a saved connection keeps the profile entry and its stored password in step,
 * both when it works and when a step fails. The tests save through the engine, delete, and then
 * look at the profile and the secrets separately, since either could change without the other.
 */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/engine_fixture.hpp"
#include "zevrindb/sdk/saved_connections.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;
using namespace testing;

std::vector<std::string> ids_of(const core::Profile& profile) {
  std::vector<std::string> ids;
  for (const auto& c : profile.saved_connections) ids.push_back(c.id);
  return ids;
}

// Namespaces "shared" and "u2" both hold an id "c1", so a delete that went by id alone would take
// u2's password too. The unscoped key must go as well, or a later read would fall back to
// "pw-old".
TEST_F(EngineTest, DeletingTakesThePasswordAndItsUnscopedKeyInTheCallersNamespaceOnly) {
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("shared", postgres("c1"), secret("pw-shared"))));
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("u2", postgres("c1"), secret("pw-u2"))));
  ASSERT_TRUE(secrets.store().set_secret(legacy_saved_connection_secret_key("c1"), core::SecretString("pw-old")));

  ASSERT_TRUE(run_sync(engine->saved_connections().delete_saved_connection("shared", "c1")));
  EXPECT_TRUE(profile("shared").saved_connections.empty());
  EXPECT_EQ(secrets.stored(saved_connection_secret_key("shared", "c1")), std::nullopt);
  EXPECT_EQ(secrets.stored(legacy_saved_connection_secret_key("c1")), std::nullopt);
  // A connection saved again under the id finds no password to fall back on.
  EXPECT_EQ(engine->saved_connections().read_saved_connection_password("shared", "c1").value(), std::nullopt);

  EXPECT_THAT(ids_of(profile("u2")), ElementsAre("c1"));
  EXPECT_EQ(secrets.stored(saved_connection_secret_key("u2", "c1")), "pw-u2");
}

// Whatever fails, the entry and its password stay together.
TEST_F(EngineTest, AFailedDeleteLeavesEntryAndPasswordTogether) {
  ASSERT_TRUE(run_sync(engine->saved_connections().save_connection("ns1", postgres("c1"), secret("pw-1"))));
  ASSERT_TRUE(run_sync(repo->flush_now()));

  // A profile that cannot be read: its document is a folder.
  const auto document = storage->key_to_path(profile_key("ns2"));
  // A directory at the document's path makes the profile unreadable, and the password must outlast
  // that failure.
  std::filesystem::create_directories(document);
  ASSERT_TRUE(secrets.store().set_secret(saved_connection_secret_key("ns2", "c9"), core::SecretString("pw-9")));
  EXPECT_FALSE(run_sync(engine->saved_connections().delete_saved_connection("ns2", "c9")));
  EXPECT_EQ(secrets.stored(saved_connection_secret_key("ns2", "c9")), "pw-9");

  // This text occurs in the scoped key user:ns1:conn:c1:password as well as in the unscoped one.
  store->fail("delete", "conn:c1:password");
  EXPECT_FALSE(run_sync(engine->saved_connections().delete_saved_connection("ns1", "c1")));
  EXPECT_THAT(ids_of(profile("ns1")), ElementsAre("c1"));
  EXPECT_TRUE(profile("ns1").saved_connections[0].has_password);
  EXPECT_EQ(engine->saved_connections().read_saved_connection_password("ns1", "c1").value()->expose_secret(), "pw-1");
}

}  // namespace
}  // namespace zevrindb::sdk
