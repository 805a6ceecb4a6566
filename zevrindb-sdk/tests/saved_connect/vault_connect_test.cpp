// Connecting a saved connection that lives in a vault: finding the record by
// its uid, the sign-in it supplies, its target checks, and the errors of each
// step.

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/saved_connect/saved_record.hpp"
#include "saved_connect/support/saved_connect_rig.hpp"
#include "zevrindb/sdk/connector.hpp"

namespace zevrindb::sdk::saved_connect_tests {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The record id "vc-" + uid differs from the bare uid, so a lookup that went by record id would
// miss. The name "Title " + uid and the vault name "Production" are what the missing-database test
// expects back in its error. The flag has_credentials decides whether a connect asks the vault for
// a login.
core::SavedConnection vault_record(std::string uid, std::string kind, std::string host, bool has_credentials = true,
                                   core::VaultRecordType type = core::VaultRecordType::DatabaseCredentials) {
  // The uid is copied here because the name and the binding below still read it, while kind and
  // host can be moved after their last use.
  core::SavedConnection record = saved("vc-" + uid, std::move(kind), std::move(host));
  record.name = "Title " + uid;
  record.source = core::ConnectionSource::Vault;
  record.vault = core::VaultBinding{"prod", "Production", uid, type, has_credentials};
  return record;
}

// The id is cut at the first colon after the prefix, so "vault:prod:rec:2" gives "prod" and
// "rec:2". A later colon belongs to the record uid.
TEST(VaultConnId, OnlyVaultPrefixWithASecondColon) {
  struct Case {
    std::string id;
    std::optional<std::pair<std::string, std::string>> parsed;
  };
  // Parsing judges the shape of the id and not its content: an empty vault id or an empty uid
  // still parses, a missing second colon does not, and the prefix is matched with its case.
  const std::vector<Case> cases = {
      {"vault:prod:rec:2", std::pair<std::string, std::string>{"prod", "rec:2"}},
      {"vault::rec", std::pair<std::string, std::string>{"", "rec"}},
      {"vault:prod:", std::pair<std::string, std::string>{"prod", ""}},
      {"vault:prod", std::nullopt},
      {"vault:", std::nullopt},
      {"Vault:prod:rec", std::nullopt},
      {"c_123", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = detail::parse_vault_conn_id(c.id);
    // This has to be an ASSERT, since the checks below dereference both optionals and rely on them
    // being set together.
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.id;
    if (!parsed) continue;
    EXPECT_EQ(parsed->vault_id, c.parsed->first) << c.id;
    EXPECT_EQ(parsed->record_uid, c.parsed->second) << c.id;
  }
}

TEST(VaultConnect, FindsTheRecordByUidAndUsesItsCredentials) {
  SavedConnectRig rig;
  auto client = rig.vaults->add("prod");
  // The uids "rec" and "rec:2" sit side by side with different hosts. An id cut at its last colon,
  // or a uid matched by its beginning, would lead to other.example.com.
  client->connections = {vault_record("rec", "postgres", "other.example.com"),
                         vault_record("rec:2", "postgres", "db.example.com", true, core::VaultRecordType::PamDatabase)};
  client->credentials["rec:2"] = VaultCredentials{"vault_login", core::SecretString("vault-pw")};

  auto token = rig.connect_saved("vault:prod:rec:2", false);
  ASSERT_TRUE(token) << token.error().debug();
  ASSERT_EQ(rig.created().size(), 1u);
  EXPECT_EQ(rig.created()[0].host, "db.example.com");
  EXPECT_EQ(rig.created()[0].username, "vault_login");
  EXPECT_EQ(rig.created()[0].password.expose_secret(), "vault-pw");
  // The fetch carries the record type along with the uid, and it happens once for the connect.
  EXPECT_THAT(client->fetches(), ElementsAre("rec:2 pam_database"));
  EXPECT_THAT(rig.vaults->calls(), ElementsAre("ensure shared prod"));
  // Nothing is stamped or stored for a vault record.
  EXPECT_FALSE(rig.stored("vc-rec:2"));
}

// The login name comes from the vault whenever the record has credentials, and a typed password
// replaces the password alone. A record without credentials leaves the name empty, with or without
// an override.
TEST(VaultConnect, SignInFromOverrideCredentialsOrNothing) {
  struct Case {
    std::string name;
    bool has_credentials;
    std::optional<std::string> override;
    std::string username;
    std::string password;
  };
  const std::vector<Case> cases = {
      {"credentials", true, std::nullopt, "vault_login", "vault-pw"},
      {"override keeps the vault login", true, "typed-pw", "vault_login", "typed-pw"},
      {"no credentials", false, std::nullopt, "", ""},
      {"no credentials with override", false, "typed-pw", "", "typed-pw"},
  };
  for (const Case& c : cases) {
    SavedConnectRig rig;
    auto client = rig.vaults->add("prod");
    client->connections = {vault_record("rec", "mysql", "db.example.com", c.has_credentials)};
    // The login is registered even for rows whose record says it has none, so an empty username
    // there proves that the flag was obeyed and not that the fake had nothing to give.
    client->credentials["rec"] = VaultCredentials{"vault_login", core::SecretString("vault-pw")};
    auto token = rig.connect_saved("vault:prod:rec", false, c.override);
    ASSERT_TRUE(token) << c.name << ": " << token.error().debug();
    ASSERT_EQ(rig.created().size(), 1u) << c.name;
    EXPECT_EQ(rig.created()[0].username, c.username) << c.name;
    EXPECT_EQ(rig.created()[0].password.expose_secret(), c.password) << c.name;
    // An override does not save the fetch: row two still needs the vault for its username, so the
    // count follows has_credentials alone.
    EXPECT_EQ(client->fetches().size(), c.has_credentials ? 1u : 0u) << c.name;
  }
}

TEST(VaultConnect, FailuresOfEachStep) {
  struct Case {
    std::string name;
    std::string conn_id;
    // Receives the fakes after the common records are in place, so a row can add a record or plant
    // an error without building the whole vault.
    std::function<void(testing::FakeVaults&, testing::FakeVaultClient&)> setup;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"vault cannot open", "vault:gone:rec", [](auto&, auto&) {},
       "Not found: Zevrin Vault 'gone' has no keychain entry"},
      {"vault not registered", "vault:v2:rec", [](auto& vaults, auto&) { vaults.add_unregistered("v2"); },
       "Zevrin Vault 'v2' not attached"},
      {"listing fails", "vault:prod:rec",
       [](auto&, auto& client) {
         // An error from the listing reaches the caller with its own text, unlike a thrown fetch
         // failure, which gets a prefix naming the task.
         client.list_error = core::ZevrinDbError::internal("Vault record could not be parsed");
       },
       "Vault record could not be parsed"},
      {"record missing", "vault:prod:nope", [](auto&, auto&) {},
       "Not found: Vault record 'nope' not found in vault 'prod'"},
      {"unbound entry never matches", "vault:prod:loose",
       [](auto&, auto& client) { client.connections.push_back(saved("loose", "postgres", "db.example.com")); },
       "Not found: Vault record 'loose' not found in vault 'prod'"},
      {"credentials fail", "vault:prod:rec",
       [](auto&, auto& client) { client.credentials_error = core::ZevrinDbError::internal("Vault record not found"); },
       "Vault record not found"},
      {"credential fetch dies", "vault:prod:rec", [](auto&, auto& client) { client.throw_on_fetch = true; },
       "Zevrin Vault: credential fetch task failed: vault connection dropped"},
      {"sqlite file under /etc", "vault:prod:lite", [](auto&, auto&) {},
       "SQLite path is not permitted under a sensitive system directory"},
      {"metadata host", "vault:prod:imds", [](auto&, auto&) {},
       "Cloud instance metadata endpoints are not permitted as a database host"},
  };
  // Each row gets its own rig, so an error planted by one setup cannot leak into the next.
  for (const Case& c : cases) {
    SavedConnectRig rig;
    auto client = rig.vaults->add("prod");
    // The third host is a list whose second entry is the metadata address in hex: a9 is 169 and fe
    // is 254, giving 169.254.169.254. A check of the first host alone would let it through.
    client->connections = {vault_record("rec", "postgres", "db.example.com"),
                           vault_record("lite", "sqlite", "localhost"),
                           vault_record("imds", "postgres", "db.example.com, 0xa9fea9fe")};
    // Index 1 is the "lite" record, so the order of the list above matters.
    client->connections[1].database = "/etc/shadow.db";
    client->credentials["rec"] = VaultCredentials{"login", core::SecretString("pw")};
    client->credentials["lite"] = VaultCredentials{"login", core::SecretString("pw")};
    // The table supplies the address for the hex spelling, so the outcome does not hang on how the
    // machine running the test resolves it.
    rig.resolver = std::make_shared<TableResolver>(
        std::map<std::string, std::vector<std::string>>{{"0xa9fea9fe", {"169.254.169.254"}}});
    rig.engine->connector().set_host_resolver(rig.resolver);
    // Runs last, because the "loose" row appends to the connections assigned above and an earlier
    // call would be overwritten.
    c.setup(*rig.vaults, *client);

    auto failed = rig.connect_saved(c.conn_id);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(message_of(failed.error()), c.message) << c.name;
    EXPECT_THAT(rig.created(), IsEmpty()) << c.name;
    // These rows are picked by the start of their name, so renaming one silently drops the check.
    // Their target is refused before the vault is asked for a login.
    if (c.name.starts_with("sqlite") || c.name.starts_with("metadata")) {
      EXPECT_THAT(client->fetches(), IsEmpty()) << c.name;
    }
  }
}

// Both records lack a database and fail with the same error type. The title, vault name and record
// type are filled in when the record came from a vault and stay empty for a profile record.
TEST(VaultConnect, MissingDatabaseNamesTheRecordOnlyOnTheVaultPath) {
  SavedConnectRig rig;
  auto client = rig.vaults->add("prod");
  client->connections = {vault_record("ora", "oracle", "ora.example.com", false, core::VaultRecordType::PamDatabase)};
  client->connections[0].database = "";
  core::SavedConnection local = saved("ora-local", "oracle", "ora.example.com", "");
  rig.store(local);

  auto from_vault = rig.connect_saved("vault:prod:ora");
  ASSERT_FALSE(from_vault);
  const auto* missing = from_vault.error().get_if<core::errors::MissingDatabase>();
  ASSERT_NE(missing, nullptr) << from_vault.error().debug();
  EXPECT_EQ(missing->db_type, core::DatabaseType::Oracle);
  EXPECT_EQ(missing->record_title, "Title ora");
  // The error carries the display name from the binding, not the vault id "prod".
  EXPECT_EQ(missing->vault_name, "Production");
  EXPECT_EQ(missing->record_type, core::MissingDatabaseRecordType::PamDatabase);

  auto from_profile = rig.connect_saved("ora-local");
  ASSERT_FALSE(from_profile);
  const auto* plain = from_profile.error().get_if<core::errors::MissingDatabase>();
  ASSERT_NE(plain, nullptr) << from_profile.error().debug();
  EXPECT_EQ(plain->record_title, std::nullopt);
  EXPECT_EQ(plain->vault_name, std::nullopt);
  EXPECT_EQ(plain->record_type, std::nullopt);
}

// The record signs in with a token, and the vault's password field is what holds it. The session
// must receive "vault-token" and must not be marked as having borrowed one.
TEST(VaultConnect, AnMcpConnectWithoutLenderUsesTheVaultCredentials) {
  SavedConnectRig rig;
  auto client = rig.vaults->add("prod");
  core::SavedConnection record = vault_record("sql", "mssql", "sql.example.com");
  core::MssqlAdvancedOptions options;
  options.auth_mode = core::MssqlAuthMode::aad_token;
  record.advanced_options = options;
  client->connections = {record};
  client->credentials["sql"] = VaultCredentials{"me@example.com", core::SecretString("vault-token")};

  auto token = rig.connect_saved("vault:prod:sql", true);
  ASSERT_TRUE(token) << token.error().debug();
  EXPECT_EQ(rig.created().back().password.expose_secret(), "vault-token");
  EXPECT_FALSE(rig.engine->session_secrets().get(*token)->entra_borrowed);
}

}  // namespace
}  // namespace zevrindb::sdk::saved_connect_tests
