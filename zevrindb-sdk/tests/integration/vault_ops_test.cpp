// Vaults attached to the engine, against the secrets-manager stand-in: the
// stand-in's database records point at the test PostgreSQL server, settings
// live in a temporary data folder and secrets in the real secrets file.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/vaulted_engine_test.hpp"
#include "zevrin_secrets_manager_core/dto/dtos.hpp"
#include "zevrin_secrets_manager_core/testing/standin.hpp"
#include "zevrindb/sdk/attached_vaults.hpp"
#include "zevrindb/sdk/connector.hpp"
#include "zevrindb/sdk/engine_builder.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/secret_keys.hpp"
#include "zevrindb/sdk/vault.hpp"
#include "zevrindb/sdk/zevrindb.hpp"
#include "zevrindb/storage/vault/error.hpp"
#include "zevrindb/storage/vault_storage/folder.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::sdk {
namespace {

using nlohmann::json;
using storage::vault::VaultError;
using zevrindb::testing::require_env;

// The real secrets file; remembers every name written.
class NamedSecrets final : public core::SecretStore {
 public:
  explicit NamedSecrets(std::shared_ptr<core::SecretStore> inner) : inner_(std::move(inner)) {}
  std::expected<std::optional<core::SecretString>, core::ZevrinDbError> get_secret(
      std::string_view name) const override {
    return inner_->get_secret(name);
  }
  std::expected<void, core::ZevrinDbError> set_secret(std::string_view name, const core::SecretString& value) override {
    // Guards written_, which held() reads as well; that is why the mutex is mutable.
    std::lock_guard lock(mutex_);
    // The name is noted before the write is tried, so a failed write is remembered too. held()
    // asks the inner store again and leaves out names without a value.
    written_.emplace(name);
    return inner_->set_secret(name, value);
  }
  // The name stays in written_ after a delete; held() drops it because the inner store no longer
  // returns a value for it.
  std::expected<void, core::ZevrinDbError> delete_secret(std::string_view name) override {
    return inner_->delete_secret(name);
  }
  // Names written that still hold a value.
  std::vector<std::string> held() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const std::string& name : written_) {
      // Two checks: value is false when the read failed, *value is false when the name holds
      // nothing. The names come out of a std::set, sorted and without duplicates, so tests can
      // compare the whole vector.
      if (auto value = inner_->get_secret(name); value && *value) names.push_back(name);
    }
    return names;
  }

 private:
  std::shared_ptr<core::SecretStore> inner_;
  mutable std::mutex mutex_;
  std::set<std::string> written_;
};

// Settings on disk whose profile reads can be made to fail.
class FlakyBackend final : public core::StorageBackend {
 public:
  explicit FlakyBackend(std::shared_ptr<core::StorageBackend> inner) : inner_(std::move(inner)) {}
  // The key is taken by value because this is a coroutine: the string then lives in the coroutine
  // frame and stays valid while the inner read is suspended.
  Result<std::optional<core::StorageBytes>> read(std::string key) override {
    // Only keys that contain "profile" fail; reads of other keys still reach the inner back end.
    // The flag is looked at on every read, so a test can turn failures on and off while an engine
    // is running.
    if (fail_reads && key.find("profile") != std::string::npos) {
      co_return std::unexpected(core::ZevrinDbError::internal("scripted read failure"));
    }
    co_return co_await inner_->read(std::move(key));
  }
  Result<void> write(std::string key, core::StorageBytes data) override {
    co_return co_await inner_->write(std::move(key), std::move(data));
  }
  Result<void> delete_(std::string key) override { co_return co_await inner_->delete_(std::move(key)); }
  Result<std::vector<std::string>> list(std::string prefix) override {
    co_return co_await inner_->list(std::move(prefix));
  }
  std::string_view backend_name() const override { return inner_->backend_name(); }
  std::string backend_location() const override { return inner_->backend_location(); }

  std::atomic<bool> fail_reads{false};

 private:
  std::shared_ptr<core::StorageBackend> inner_;
};

// Builds one record field. Callers mostly pass the value in braces, which nlohmann::json turns
// into a one-element array: {"PostgreSQL"} becomes ["PostgreSQL"]. With an empty label the "label"
// key is left out altogether.
json field(std::string type, json value, std::string label = {}) {
  json f{{"type", std::move(type)}, {"value", std::move(value)}};
  if (!label.empty()) f["label"] = std::move(label);
  return f;
}

// The outer braces make an array and the inner ones an object, so the result is a list with a
// single entry that holds hostName and port.
json pg_host() {
  return {{{"hostName", require_env("ZEVRINDB_TEST_PG_HOST")}, {"port", require_env("ZEVRINDB_TEST_PG_PORT")}}};
}

json pg_credentials(std::string title, std::optional<std::string> password) {
  // Two fields share the type "text"; their labels "type" and "database" keep them apart.
  json fields = {field("host", pg_host()), field("text", {"PostgreSQL"}, "type"),
                 field("login", {require_env("ZEVRINDB_TEST_PG_USER")}),
                 field("text", {require_env("ZEVRINDB_TEST_PG_DB")}, "database")};
  // Without a password the field is missing rather than empty, which is what the listing has to
  // report as has_password == false.
  if (password) fields.push_back(field("password", {*password}));
  return {{"title", std::move(title)}, {"type", "databaseCredentials"}, {"fields", std::move(fields)}};
}

// The record itself holds no login or password. Those come from pamUser records that the caller
// links to it through record().
json pg_pam(std::string title) {
  json connection = {{"protocol", "postgresql"}, {"database", require_env("ZEVRINDB_TEST_PG_DB")}};
  return {{"title", std::move(title)},
          {"type", "pamDatabase"},
          {"fields", {field("pamHostname", pg_host()), field("pamSettings", {{{"connection", connection}}})}}};
}

json pam_user(std::string login, std::string password) {
  // Elements of a braced list are evaluated from left to right, so the title reads login before
  // the last element moves it away. Putting the fields first would leave the title with a
  // moved-from string.
  return {{"title", "user " + login},
          {"type", "pamUser"},
          {"fields", {field("login", {std::move(login)}), field("password", {std::move(password)})}}};
}

// For any other kind of error the debug text is returned, so a failed comparison still prints what
// really came back.
std::string internal_text(const core::ZevrinDbError& error) {
  const auto* internal = error.get_if<core::errors::Internal>();
  return internal ? internal->message : error.debug();
}

class VaultOps : public testing::VaultedEngineTest {
 protected:
  const zsm_test::StandIn& stand_in = zsm_test::StandIn::shared();
  zsm_test::StandInScope scope{stand_in};
  std::string app = stand_in.create_app();
  std::shared_ptr<NamedSecrets> secrets = std::make_shared<NamedSecrets>(unlocked(9));
  std::shared_ptr<FlakyBackend> backend = std::make_shared<FlakyBackend>(data_storage());

  // The constructor body runs after the member initialisers, so secrets and backend exist by the
  // time build() hands them to the engine.
  VaultOps() { build(); }

  void build(VaultLimits limits = {}) {
    // The old engine is let go first, so the fixture does not hold two engines over the same
    // storage.
    engine.reset();
    // The new registry starts without clients, and the limits passed in apply to it. An interval
    // of 3600 seconds keeps the periodic flush from coming up during a test.
    engine = engine_builder(backend, secrets)
                 .vaults(std::make_shared<VaultRegistry>(limits))
                 .flush_interval_secs(3600)
                 .build(io.get_executor());
  }
  std::string record(const json& data, json links = json::array()) const {
    return stand_in.control("POST", "/apps/" + app + "/records",
                            {{"data", data}, {"links", std::move(links)}})["record_uid"];
  }
  std::string token() const { return stand_in.issue_token(app)["token"]; }
  std::size_t binds() const {
    const auto log = stand_in.requests(app);
    // A request counts as a bind when its payload is a JSON object with a string under publicKey.
    // Parsing runs with exceptions off, so a payload that is not JSON gives a discarded value,
    // fails is_object() and is skipped.
    return std::ranges::count_if(log, [](const json& r) {
      if (!r.contains("payload") || !r["payload"].is_string()) return false;
      const json payload = json::parse(r["payload"].get<std::string>(), nullptr, false);
      return payload.is_object() && payload.value("publicKey", json()).is_string();
    });
  }
  // Pads the token with blanks and a newline, so each attach through this helper also covers
  // trimming; the name is passed on as it is. It throws on failure because ASSERT macros work only
  // in functions that return void.
  core::VaultDescriptor attach(std::string name = "Team", std::string user = "shared") {
    auto added = run(engine->attached_vaults().add_vault(std::move(user), "  " + token() + "\n", std::move(name)));
    if (!added) throw std::runtime_error(internal_text(added.error()));
    return *added;
  }
  std::vector<core::SavedConnection> unified(std::string user = "shared") {
    auto listed = run(engine->saved_connections().get_saved_connections_unified(std::move(user)));
    if (!listed) throw std::runtime_error(internal_text(listed.error()));
    return *listed;
  }
};

TEST(VaultNames, ConnectionIdsAndSecretKeys) {
  struct Case {
    const char* id;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  // The id is split at the first two colons: "vault:abc:xyz:9" gives vault "abc" and record
  // "xyz:9". Empty parts are accepted, so "vault::" parses, but "vault:abc" lacks the second colon
  // and does not. The prefix is case-sensitive.
  const Case cases[] = {{"vault:abc:xyz", std::pair{"abc", "xyz"}},
                        {"vault:abc:xyz:9", std::pair{"abc", "xyz:9"}},
                        {"vault::", std::pair{"", ""}},
                        {"vault:abc", std::nullopt},
                        {"vault:", std::nullopt},
                        {"vault", std::nullopt},
                        {"Vault:abc:xyz", std::nullopt},
                        {"local-id", std::nullopt}};
  for (const Case& c : cases) {
    const auto parsed = parse_vault_conn_id(c.id);
    // Stops the test on a mismatch, so *c.parts below is read only when it holds a value.
    ASSERT_EQ(parsed.has_value(), c.parts.has_value()) << c.id;
    if (parsed) {
      EXPECT_EQ(std::pair(parsed->vault_id, parsed->record_uid), *c.parts) << c.id;
    }
  }
  EXPECT_EQ(vault_secret_key("shared", "abc"), "user:shared:zevrin-vault:abc:config");
}

TEST(VaultNames, DescriptorsAndErrorTexts) {
  const auto a = new_descriptor("", std::nullopt, std::nullopt);
  const auto b = new_descriptor(" Team ", "host", "device");
  EXPECT_NE(a.vault_id, b.vault_id);
  // 36 characters with a '4' at index 14 is the text form of a version 4 UUID.
  EXPECT_EQ(a.vault_id.size(), 36u);
  EXPECT_EQ(a.vault_id[14], '4');
  EXPECT_EQ(a.name, "");
  EXPECT_EQ(b.name, " Team ");
  EXPECT_TRUE(b.created_at.ends_with("+00:00"));

  struct Case {
    VaultError error;
    const char* text;
  };
  const Case cases[] = {
      {VaultError::bind_failed(), "Could not connect to Zevrin Vault — token or config is invalid"},
      {VaultError::timeout(),
       "Zevrin Vault did not respond in time. Check the token's data center is reachable and try again."},
      {VaultError::zsm("boom"), "Zevrin Vault: boom"},
      {VaultError::internal("odd"), "Zevrin Vault: odd"},
      {VaultError::parse_failed("u", {storage::vault::ParseError::Kind::MissingField, "type"}),
       "Vault record could not be parsed"},
      {VaultError::not_found("u"), "Vault record not found"},
      {VaultError::no_credentials("u"), "Vault record has no credentials"},
  };
  // Each of these kinds ends up as Internal with a fixed text or a prefixed one. The record uid
  // "u" given to the last three does not appear in the text.
  for (const Case& c : cases) {
    const core::ZevrinDbError mapped = map_vault_error(c.error);
    ASSERT_NE(mapped.get_if<core::errors::Internal>(), nullptr) << c.text;
    EXPECT_EQ(internal_text(mapped), c.text);
  }
  using Folder = storage::vault_storage::StorageFolderError;
  EXPECT_EQ(internal_text(map_folder_error(Folder{Folder::Failed{"x"}})), "Zevrin Vault folder: x");
  // AccessDenied and NoSharedFolder keep a type of their own instead of becoming Internal, so a
  // caller can tell them from a general folder failure without comparing texts.
  const core::ZevrinDbError denied = map_folder_error(Folder{Folder::AccessDenied{"service says no"}});
  ASSERT_NE(denied.get_if<core::errors::VaultAccessDenied>(), nullptr);
  EXPECT_EQ(denied.get_if<core::errors::VaultAccessDenied>()->message, "service says no");
  EXPECT_NE(map_folder_error(Folder{Folder::NoSharedFolder{}}).get_if<core::errors::VaultAccessDenied>(), nullptr);
}

// User "a:b" with vault "c" and user "a" with vault "b:c" both join to "a:b:c". A registry keyed
// by the joined string would hand one user the other's client. Removing the wrong pair must return
// null and leave the entry in place, which the next remove shows.
TEST(VaultNames, RegistryKeepsColonPairsApart) {
  VaultRegistry registry;
  class Marker final : public VaultClientHandle {
    VaultResult<std::vector<core::SavedConnection>> list_connections() override {
      co_return std::vector<core::SavedConnection>{};
    }
    std::expected<void, core::ZevrinDbError> delete_record(std::string_view) override { return {}; }
    std::expected<VaultCredentials, core::ZevrinDbError> fetch_credentials(std::string_view,
                                                                           core::VaultRecordType) override {
      return VaultCredentials{};
    }
  };
  auto first = std::make_shared<Marker>();
  registry.insert("a:b", "c", first);
  EXPECT_EQ(registry.get("a:b", "c"), first);
  EXPECT_EQ(registry.get("a", "b:c"), nullptr);
  EXPECT_EQ(registry.remove("a", "b:c"), nullptr);
  EXPECT_EQ(registry.remove("a:b", "c"), first);
  EXPECT_EQ(registry.get("a:b", "c"), nullptr);
}

TEST_F(VaultOps, AttachListConnectAndRemove) {
  const std::string password = require_env("ZEVRINDB_TEST_PG_PASSWORD");
  const std::string db = record(pg_credentials("Vault PG", password));
  const std::string bare = record(pg_credentials("No password", std::nullopt));
  // This record has a host but no type, login or database field. The listing leaves it out instead
  // of failing, hence the count of 3 below: the local connection and two vault records.
  record({{"title", "broken"}, {"type", "databaseCredentials"}, {"fields", {field("host", pg_host())}}});

  core::SavedConnection local;
  local.id = "local-1";
  local.name = "Local";
  local.database_type = "sqlite";
  local.host = "/tmp/x.db";
  ASSERT_TRUE(run(engine->saved_connections().save_connection("shared", local, std::nullopt)));

  const core::VaultDescriptor vault = attach(" Team ");
  EXPECT_EQ(vault.name, " Team ");
  EXPECT_TRUE(vault.hostname);
  EXPECT_TRUE(vault.device_id);
  EXPECT_TRUE(vault.created_at.ends_with("+00:00"));
  // The vault's configuration is the only secret stored. The record that has a password does not
  // add an entry.
  EXPECT_EQ(secrets->held(), std::vector<std::string>{vault_secret_key("shared", vault.vault_id)});
  EXPECT_EQ(run(engine->attached_vaults().list_vault_descriptors("shared")).value(), std::vector{vault});

  const auto listed = unified();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "local-1");
  EXPECT_EQ(listed[1].id, "vault:" + vault.vault_id + ":" + db);
  EXPECT_EQ(listed[1].source, core::ConnectionSource::Vault);
  EXPECT_TRUE(listed[1].has_password);
  EXPECT_EQ(listed[2].id, "vault:" + vault.vault_id + ":" + bare);
  EXPECT_FALSE(listed[2].has_password);

  auto token = run(engine->connector().connect_saved("shared", listed[1].id, std::nullopt, std::nullopt));
  ASSERT_TRUE(token) << internal_text(token.error());
  auto answer = run(engine->query_execution().execute_query(*token, "select 1 as one"));
  ASSERT_TRUE(answer) << answer.error().message();
  // Connecting used the record's password but must not save it: the held names are the same as
  // before, and the key for a saved connection's password is empty.
  EXPECT_EQ(secrets->held(), std::vector<std::string>{vault_secret_key("shared", vault.vault_id)});
  EXPECT_EQ(secrets->get_secret(saved_connection_secret_key("shared", listed[1].id)).value(), std::nullopt);

  // Attaching the same application again (its configuration) gives a second vault.
  auto config = secrets->get_secret(vault_secret_key("shared", vault.vault_id)).value();
  auto again = run(engine->attached_vaults().add_vault("shared", std::string(config->expose_secret()), "Again"));
  ASSERT_TRUE(again) << internal_text(again.error());
  EXPECT_NE(again->vault_id, vault.vault_id);
  EXPECT_EQ(run(engine->attached_vaults().list_vault_descriptors("shared"))->size(), 2u);
  // One local connection plus two records from each of two vaults makes 5. The same records are
  // listed twice, under different vault ids.
  EXPECT_EQ(unified().size(), 5u);

  ASSERT_TRUE(run(engine->attached_vaults().remove_vault("shared", vault.vault_id)));
  // Both vaults use the same application, so this also checks that removing one leaves the other's
  // descriptor and secret alone.
  EXPECT_EQ(run(engine->attached_vaults().list_vault_descriptors("shared")).value(), std::vector{*again});
  EXPECT_EQ(secrets->held(), std::vector<std::string>{vault_secret_key("shared", again->vault_id)});
  EXPECT_EQ(engine->vaults().get("shared", vault.vault_id), nullptr);
  // Removing an id that is not attached succeeds, so a removal can be repeated.
  ASSERT_TRUE(run(engine->attached_vaults().remove_vault("shared", "not-attached")));
  auto refreshed = run(engine->attached_vaults().refresh_vault("shared", vault.vault_id));
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().message(), "Not found: Zevrin Vault '" + vault.vault_id + "' has no keychain entry");
}

TEST_F(VaultOps, PrivilegedAccessRecordsFollowTheirLinks) {
  const std::string password = require_env("ZEVRINDB_TEST_PG_PASSWORD");
  const std::string launch = record(pam_user(require_env("ZEVRINDB_TEST_PG_USER"), password));
  const std::string admin = record(pam_user("admin-nobody", "wrong"));
  // The admin link comes first and leads to a wrong password; the launch credential comes second
  // with the working one. The connect below succeeds only if the launch link is preferred over the
  // order of the links.
  const std::string linked = record(pg_pam("Linked"), {{{"recordUid", admin}, {"is_admin", true}},
                                                       {{"recordUid", launch}, {"is_launch_credential", true}}});
  const std::string unlinked = record(pg_pam("Unlinked"));
  const std::string gone = record(pam_user("gone", "pw"));
  const std::string dangling = record(pg_pam("Dangling"), {{{"recordUid", gone}, {"is_admin", true}}});
  const core::VaultDescriptor vault = attach();

  // A client outside the engine deletes the user record once the vault is attached, so the link in
  // "Dangling" now points at nothing.
  auto remover = zsm_test::bound_client(stand_in, app);
  ASSERT_TRUE(remover.get_secrets({}));
  ASSERT_TRUE(remover.delete_secret({gone}));

  auto listed = run(engine->attached_vaults().refresh_vault("shared", vault.vault_id));
  ASSERT_TRUE(listed) << internal_text(listed.error());
  auto find = [&](const std::string& uid) {
    return *std::ranges::find_if(*listed, [&](const core::SavedConnection& c) { return c.vault->record_uid == uid; });
  };
  EXPECT_TRUE(find(linked).has_password);
  EXPECT_FALSE(find(unlinked).has_password);

  auto token = run(engine->connector().connect_saved("shared", find(linked).id, std::nullopt, std::nullopt));
  ASSERT_TRUE(token) << internal_text(token.error());

  const auto client = engine->vaults().get("shared", vault.vault_id);
  ASSERT_TRUE(client);
  // Asks the client directly to tell two cases apart: a record without links has no credentials,
  // while a link to a deleted record is reported as a record not found.
  auto none = client->fetch_credentials(unlinked, core::VaultRecordType::PamDatabase);
  ASSERT_FALSE(none);
  EXPECT_EQ(internal_text(none.error()), "Vault record has no credentials");
  auto missing = client->fetch_credentials(dangling, core::VaultRecordType::PamDatabase);
  ASSERT_FALSE(missing);
  EXPECT_EQ(internal_text(missing.error()), "Vault record not found");
  auto dangling_connect =
      run(engine->connector().connect_saved("shared", find(dangling).id, std::nullopt, std::nullopt));
  ASSERT_FALSE(dangling_connect);
  EXPECT_EQ(internal_text(dangling_connect.error()), "Vault record not found");
}

TEST_F(VaultOps, ARestartReopensFromTheStoredConfiguration) {
  record(pg_credentials("Vault PG", "pw"));
  const core::VaultDescriptor vault = attach();
  // A descriptor stored without its device id.
  ASSERT_TRUE(run(engine->storage_repo()->update_profile(
      "shared", [](core::Profile& p) -> std::expected<void, core::ZevrinDbError> {
        p.vault_descriptors.at(0).device_id.reset();
        return {};
      })));
  // Counted after the attach, so that any bind made by the rebuilt engine would show up as a
  // higher number.
  const std::size_t bound = binds();
  ASSERT_GT(bound, 0u);

  build();
  ASSERT_EQ(engine->vaults().get("shared", vault.vault_id), nullptr);
  // The registry is empty after the rebuild, and it is this listing that opens the client again.
  EXPECT_EQ(unified().size(), 1u);
  EXPECT_NE(engine->vaults().get("shared", vault.vault_id), nullptr);
  // An unchanged count means that the client was reopened from the stored configuration, without
  // binding again.
  EXPECT_EQ(binds(), bound);
  // The device id erased above is back: reopening the client also fills in a descriptor that lacks
  // it.
  EXPECT_EQ(run(engine->attached_vaults().list_vault_descriptors("shared"))->at(0).device_id, vault.device_id);
}

TEST_F(VaultOps, FailedProfileUpdatesLeaveNothingHalfDone) {
  record(pg_credentials("Vault PG", "pw"));
  // Attach on a fresh engine whose profile cannot be read: no configuration stays.
  backend->fail_reads = true;
  auto added = run(engine->attached_vaults().add_vault("shared", token(), "Team"));
  ASSERT_FALSE(added);
  EXPECT_EQ(internal_text(added.error()), "scripted read failure");
  // The attach failed at the profile, so a configuration left behind would belong to a vault that
  // no descriptor names.
  EXPECT_TRUE(secrets->held().empty());
  backend->fail_reads = false;
  EXPECT_TRUE(run(engine->attached_vaults().list_vault_descriptors("shared"))->empty());

  // Remove after a restart, with the profile unreadable: the vault stays listed and usable.
  const core::VaultDescriptor vault = attach();
  // A new engine has to read the profile from the back end, which is where fail_reads takes
  // effect.
  build();
  backend->fail_reads = true;
  ASSERT_FALSE(run(engine->attached_vaults().remove_vault("shared", vault.vault_id)));
  backend->fail_reads = false;
  EXPECT_EQ(run(engine->attached_vaults().list_vault_descriptors("shared"))->size(), 1u);
  // Refreshing needs the stored configuration, so success shows that the failed removal did not
  // delete the secret.
  auto refreshed = run(engine->attached_vaults().refresh_vault("shared", vault.vault_id));
  ASSERT_TRUE(refreshed) << internal_text(refreshed.error());
  EXPECT_EQ(refreshed->size(), 1u);
}

TEST_F(VaultOps, BadInputAndMissingPieces) {
  auto blank = run(engine->attached_vaults().add_vault("shared", " \t\n", "Team"));
  ASSERT_FALSE(blank);
  // A token of nothing but whitespace gets the same text as an invalid one, and no secret is
  // written.
  EXPECT_EQ(internal_text(blank.error()), "Could not connect to Zevrin Vault — token or config is invalid");
  EXPECT_TRUE(secrets->held().empty());

  auto unknown = run(engine->attached_vaults().refresh_vault("shared", "nope"));
  EXPECT_EQ(unknown.error().message(), "Not found: Zevrin Vault 'nope' has no keychain entry");
  // The reverse of the case above: a secret without a descriptor. "nope" has neither and is
  // reported as missing from the keychain, so that lookup comes first; "orphan" gets past it and
  // stops at the profile.
  ASSERT_TRUE(secrets->set_secret(vault_secret_key("shared", "orphan"), core::SecretString("e30=")));
  auto orphan = run(engine->attached_vaults().ensure_vault_client("shared", "orphan"));
  EXPECT_EQ(orphan.error().message(), "Not found: Zevrin Vault 'orphan' descriptor missing from profile");

  // Built without storage or a secret store. Adding a vault reports the missing keychain, while
  // listing and removing report the missing storage.
  auto serverless = ZevrinDb::builder().build(io.get_executor());
  auto no_store = run(serverless->attached_vaults().add_vault("shared", "t", "n"));
  EXPECT_EQ(internal_text(no_store.error()), "Zevrin Vault requires the OS keychain — not available in server mode");
  EXPECT_EQ(internal_text(run(serverless->attached_vaults().list_vault_descriptors("shared")).error()),
            "Storage not configured");
  EXPECT_EQ(internal_text(run(serverless->attached_vaults().remove_vault("shared", "x")).error()),
            "Storage not configured");
}

TEST_F(VaultOps, AHangingServiceGivesTheTimeoutText) {
  // The limit belongs to the registry, so the engine is built again with 1000 ms. The hang is set
  // to "always", so a repeated request would not get through either.
  build(VaultLimits{std::chrono::milliseconds(1000)});
  stand_in.set_faults(app, {{"faults", {{{"type", "hang"}, {"count", "always"}}}}});
  auto added = run(engine->attached_vaults().add_vault("shared", token(), "Team"));
  ASSERT_FALSE(added);
  EXPECT_EQ(internal_text(added.error()),
            "Zevrin Vault did not respond in time. Check the token's data center is reachable and try again.");
  EXPECT_TRUE(secrets->held().empty());
  EXPECT_TRUE(run(engine->attached_vaults().list_vault_descriptors("shared"))->empty());
}

}  // namespace
}  // namespace zevrindb::sdk
