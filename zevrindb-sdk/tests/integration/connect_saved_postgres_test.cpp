// Saved connections opened against the test PostgreSQL server, with the
// settings in a temporary data folder and the password in the real
// encrypted secrets file.

#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/vaulted_engine_test.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/sharded_map.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

using zevrindb::testing::require_env;

// The real secrets file, whose reads can be made to fail; counts the reads.
class ReadWatchedStore final : public core::SecretStore {
 public:
  explicit ReadWatchedStore(std::shared_ptr<core::SecretStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override {
    // Counted before the failure check, so a read that is made to fail still counts.
    reads.fetch_add(1);
    if (fail_reads) return std::unexpected(core::ZevrinDbError::internal("secret store unreadable"));
    return inner_->get_secret(name);
  }
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override {
    return inner_->set_secret(name, value);
  }
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override {
    return inner_->delete_secret(name);
  }

  // Mutable because get_secret is const and still has to count.
  mutable std::atomic<int> reads{0};
  std::atomic<bool> fail_reads{false};

 private:
  std::shared_ptr<core::SecretStore> inner_;
};

// The fixture keeps its own handles to the secret store and the storage backend that the engine is
// built on. A test can therefore make reads fail in the middle of a run, or look at the stored
// bytes without going through the engine.
class ConnectSavedPostgres : public testing::VaultedEngineTest {
 protected:
  std::shared_ptr<ReadWatchedStore> secrets = std::make_shared<ReadWatchedStore>(unlocked(7));
  std::shared_ptr<storage::FilesystemStorage> backend = data_storage();

  ConnectSavedPostgres() {
    // With an hour between timed flushes, the profile document is normally written when flushed()
    // asks for it.
    engine = engine_builder(backend, secrets).flush_interval_secs(3600).build(io.get_executor());
  }

  // has_password only sets the flag on the record. The password itself has to be put into the
  // secret store separately or passed to connect().
  core::SavedConnection record(std::string id, bool has_password) {
    core::SavedConnection c;
    c.id = std::move(id);
    c.name = "Test server";
    c.database_type = "postgres";
    c.host = require_env("ZEVRINDB_TEST_PG_HOST");
    c.port = static_cast<std::uint16_t>(std::stoi(require_env("ZEVRINDB_TEST_PG_PORT")));
    c.username = require_env("ZEVRINDB_TEST_PG_USER");
    c.database = require_env("ZEVRINDB_TEST_PG_DB");
    c.has_password = has_password;
    // Both times start at the same fixed past moment, so a later stamp on updated_at shows up as a
    // plain difference from this text.
    c.created_at = "2024-01-02T03:04:05+00:00";
    c.updated_at = c.created_at;
    return c;
  }

  void store(const core::SavedConnection& c) {
    // The callback owns a copy of the record, so it does not depend on the caller's reference.
    auto add = [c](core::Profile& profile) -> std::expected<void, core::ZevrinDbError> {
      profile.saved_connections.push_back(c);
      return {};
    };
    ASSERT_TRUE(run(engine->storage_repo()->update_profile("shared", std::move(add))));
  }

  // The record as the flushed profile document holds it.
  core::SavedConnection flushed(const std::string& id) {
    // Flushing first brings pending changes into the document. The bytes are then read from the
    // backend, not from the engine's view of the profile.
    EXPECT_TRUE(run(engine->storage_repo()->flush_now()));
    auto bytes = run(backend->read("shared/profile.json"));
    EXPECT_TRUE(bytes && *bytes);
    const std::string text((*bytes)->begin(), (*bytes)->end());
    auto profile = core::json::from_text<core::Profile>(text);
    EXPECT_TRUE(profile);
    for (auto& c : profile->saved_connections) {
      if (c.id == id) return c;
    }
    // A missing id marks the test as failed and returns a default record, so the caller still
    // carries on with its own checks.
    ADD_FAILURE() << "no " << id << " in " << text;
    return {};
  }

  std::expected<std::string, core::ZevrinDbError> connect(std::string id, std::optional<std::string> password = {}) {
    std::optional<core::SecretString> override;
    // Without a password the override stays empty, which leaves connect_saved to find one itself.
    // An empty string would still count as an override.
    if (password) override.emplace(*password);
    return run(engine->connector().connect_saved("shared", std::move(id), std::nullopt, std::move(override)));
  }
};

TEST_F(ConnectSavedPostgres, AStoredPasswordConnectsAndStampsTheRecord) {
  store(record("pg", true));
  // The key is built from the same profile and record id that store() and connect() use; with a
  // different pair the connect would not find this password.
  ASSERT_TRUE(secrets->set_secret(saved_connection_secret_key("shared", "pg"),
                                  core::SecretString(require_env("ZEVRINDB_TEST_PG_PASSWORD"))));
  const auto before = std::chrono::system_clock::now();
  auto token = connect("pg");
  ASSERT_TRUE(token) << token.error().debug();
  EXPECT_EQ(token->size(), 43u);

  auto rows = run(engine->query_execution().execute_query(*token, "SELECT 1"));
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().debug());

  const core::SavedConnection stored = flushed("pg");
  EXPECT_NE(stored.updated_at, "2024-01-02T03:04:05+00:00");
  const auto stamped = core::json::parse_date_time(stored.updated_at);
  ASSERT_TRUE(stamped) << stored.updated_at;
  // The extra second allows for a stamp cut to whole seconds: a start at 05.700 and a stamp of 05
  // still pass, since 06 is not before 05.700.
  EXPECT_GE(*stamped + std::chrono::seconds(1), std::chrono::time_point_cast<std::chrono::nanoseconds>(before));
  EXPECT_EQ(stored.created_at, "2024-01-02T03:04:05+00:00");
}

TEST_F(ConnectSavedPostgres, AnOverrideConnectsWithoutReadingTheSecretStore) {
  store(record("pg", true));
  secrets->fail_reads = true;
  auto token = connect("pg", require_env("ZEVRINDB_TEST_PG_PASSWORD"));
  ASSERT_TRUE(token) << token.error().debug();
  // The counter is never reset, so zero also covers building the engine and storing the record.
  EXPECT_EQ(secrets->reads.load(), 0);

  // Without the override the failing store is asked, and its failure ends the connect.
  auto failed = connect("pg");
  ASSERT_FALSE(failed);
  EXPECT_GE(secrets->reads.load(), 1);
}

TEST_F(ConnectSavedPostgres, AWrongPasswordFailsAndStampsNothing) {
  store(record("pg", false));
  auto failed = connect("pg", "not-the-password");
  ASSERT_FALSE(failed);
  EXPECT_EQ(engine->sessions().size(), 0u);
  // flushed() forces a write first, so a stamp still waiting in memory would be seen here too.
  EXPECT_EQ(flushed("pg").updated_at, "2024-01-02T03:04:05+00:00");
}

TEST_F(ConnectSavedPostgres, NumericMetadataHostsAreRefusedThroughTheSystemResolver) {
  // Three spellings of one IPv4 address: 0xa9fea9fe is 2852039166 in decimal, and its bytes a9 fe
  // a9 fe are 0251 0376 0251 0376 in octal.
  for (const std::string host : {"2852039166", "0xa9fea9fe", "0251.0376.0251.0376"}) {
    // The host is part of the id because every round adds its record to the same profile, and
    // connect() picks the record by id.
    core::SavedConnection c = record("imds-" + host, false);
    c.host = host;
    store(c);
    auto refused = connect(c.id, "pw");
    ASSERT_FALSE(refused) << host;
    // The exact message tells this refusal apart from an ordinary network or login failure, which
    // would also leave no token.
    EXPECT_EQ(refused.error().message(),
              "Connection failed: Cloud instance metadata endpoints are not permitted as a database host")
        << host;
  }
}

}  // namespace
}  // namespace zevrindb::sdk
