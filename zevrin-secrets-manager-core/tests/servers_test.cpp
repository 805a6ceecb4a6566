/*
 * Tests how the server host is chosen and cleaned up, and the constant tables behind that choice.
 * get_servers looks at the ZSM_HOSTNAME variable, then at the stored host, and in one case at the
 * client's host, with the US region as the last resort. The other tests pin the region and public
 * key tables, the client id label, and the scoped replacement of these values. The environment is
 * shared by the whole process, so tests that use the variable must also clear it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "zevrin_secrets_manager_core/constants.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/helpers.hpp"
#include "zevrin_secrets_manager_core/testing/deployment_values.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::config_keys::ConfigKeys;
using zsm::config_keys::ConfigMap;
using zsm::storage::InMemoryKeyValueStorage;
using zsm::storage::KvStoreType;

namespace {

// Reads the table at the time of the call, so it also sees values put in place by
// ScopedDeploymentValues. An unknown region throws.
std::string host_of(const std::string& region) { return zsm::constants::get_zevrin_servers().at(region); }

// Without a host the key is left out entirely, while an empty string is stored as such.
// get_servers treats the two differently. The client id keeps the store from being empty in either
// case.
KvStoreType stored_host(std::optional<std::string> host) {
  ConfigMap map{{ConfigKeys::KeyClientId, "c"}};
  if (host) map[ConfigKeys::KeyHostname] = *host;
  return InMemoryKeyValueStorage(std::move(map));
}

// Clears the variable before and after each test, so neither the caller's environment nor a failed
// assertion can influence another test.
class ZsmServersTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("ZSM_HOSTNAME"); }
  void TearDown() override { ::unsetenv("ZSM_HOSTNAME"); }
};

}  // namespace

TEST_F(ZsmServersTest, ChoosesAndResolvesTheHost) {
  struct Case {
    const char* what;
    std::optional<std::string> environment;
    std::optional<std::string> stored;
    std::string client_host;
    std::string expected;
  };
  const Case cases[] = {
      {"environment region wins over the store", "EU", "JP", "client.example", host_of("EU")},
      {"empty environment is ignored", "", "JP", "", host_of("JP")},
      {"stored region code", std::nullopt, "JP", "", host_of("JP")},
      {"codes are matched exactly", std::nullopt, "jp", "", "jp"},
      {"scheme, port and path are dropped", std::nullopt, "https://vault.example.com:8443/api/x?y=1#z", "",
       "vault.example.com"},
      {"user information is dropped, the domain lower-cased", std::nullopt, "http://user:pw@Vault.Example.COM", "",
       "vault.example.com"},
      {"bare host name", std::nullopt, "vault.example.com", "", "vault.example.com"},
      {"bare host with a port", std::nullopt, "vault.example.com:8443", "", "vault.example.com"},
      {"bare name containing http does not parse", std::nullopt, "myhttphost.example", "", "myhttphost.example"},
      {"a scheme-like name has no host", std::nullopt, "httpbin.org:8080", "", "httpbin.org:8080"},
      {"IPv6 literal", std::nullopt, "https://[::1]:8443/", "", "[::1]"},
      {"percent-encoded host", std::nullopt, "https://ex%61mple.com/", "", "example.com"},
      {"an invalid port is kept as the URL text", std::nullopt, "vault.example.com:99999", "",
       "https://vault.example.com:99999"},
      {"a space does not parse", std::nullopt, "https://exa mple.com", "", "https://exa mple.com"},
      {"stored empty: the client host", std::nullopt, "", "client.example", "client.example"},
      {"stored empty, no client host: the default region", std::nullopt, "", "", host_of("US")},
      {"nothing stored: the default region, not the client host", std::nullopt, std::nullopt, "client.example",
       host_of("US")},
  };
  // Sets or clears the variable for each row, so the value of one row can't leak into the next.
  for (const auto& c : cases) {
    if (c.environment) {
      ::setenv("ZSM_HOSTNAME", c.environment->c_str(), 1);
    } else {
      ::unsetenv("ZSM_HOSTNAME");
    }
    auto host = zsm::helpers::get_servers(c.client_host, stored_host(c.stored));
    ASSERT_TRUE(host) << c.what;
    EXPECT_EQ(*host, c.expected) << c.what;
  }
}

TEST_F(ZsmServersTest, AStoreThatCannotBeReadCountsAsNoStoredHost) {
  zevrindb::testing::TempDir dir;
  // "file" is a regular file, so a path that treats it as a directory can't be opened. The result
  // is the default region and not the client's host, the same as for a store without a host.
  std::ofstream(dir.path() / "file") << "x";
  KvStoreType unreadable(zsm::storage::FileKeyValueStorage((dir.path() / "file" / "config.json").string()));
  EXPECT_EQ(zsm::helpers::get_servers("client.example", unreadable).value(), host_of("US"));
  EXPECT_EQ(zsm::helpers::get_servers("client.example", KvStoreType::none()).value(), host_of("US"));
}

TEST(ZsmConstantsTest, RegionTable) {
  const auto servers = zsm::constants::get_zevrin_servers();
  ASSERT_EQ(servers.size(), 6u);
  for (auto code : zsm::constants::kRegionCodes) {
    const auto& host = servers.at(std::string(code));
    // A bare host: resolving it changes nothing.
    ::unsetenv("ZSM_HOSTNAME");
    EXPECT_EQ(zsm::helpers::get_servers("", stored_host(host)).value(), host) << code;
  }
}

// Ids 1 to 7 share one key. With 12 distinct keys among 18 ids, the remaining 11 ids must each
// have a key of their own.
TEST(ZsmConstantsTest, ServerKeyTableGroupsTwelveKeysUnderEighteenIds) {
  const auto keys = zsm::constants::get_zevrin_public_keys();
  ASSERT_EQ(keys.size(), 18u);
  std::set<std::string> distinct;
  for (int id = 1; id <= 18; ++id) {
    const auto& key = keys.at(std::to_string(id));
    distinct.insert(key);
    // An uncompressed point has 65 bytes, or 520 bits, which takes 87 base64 characters of 6 bits
    // without padding.
    EXPECT_EQ(key.size(), 87u) << id;
    auto point = zsm::utils::url_safe_str_to_bytes(key);
    ASSERT_TRUE(point) << id;
    ASSERT_EQ(point->size(), 65u) << id;
    // The right length doesn't make a point, so each key is also used for an encryption.
    EXPECT_TRUE(zsm::crypto::CryptoUtils::public_encrypt(zsm::Bytes(32, 1), *point)) << "key " << id << " is no point";
  }
  EXPECT_EQ(distinct.size(), 12u);
  for (int id = 2; id <= 7; ++id) EXPECT_EQ(keys.at(std::to_string(id)), keys.at("1"));
  EXPECT_NE(keys.at("8"), keys.at("1"));
  for (const char* absent : {"0", "19", "01", ""}) EXPECT_FALSE(keys.contains(absent)) << absent;
  EXPECT_TRUE(keys.contains(std::string(zsm::constants::kDefaultServerPublicKeyId)));
}

// The single-key lookup the request loop uses must answer exactly as the table.
TEST(ZsmConstantsTest, OneKeyLookupAgreesWithTheTable) {
  const auto keys = zsm::constants::get_zevrin_public_keys();
  for (const auto& [id, key] : keys) EXPECT_EQ(zsm::constants::zevrin_public_key(id), key) << id;
  // Includes spellings that a lenient number parser would take for a valid id, such as "01", "+1",
  // " 1", "1a" and a non-ASCII digit one. Ids are matched as exact text.
  for (const char* absent : {"0", "00", "01", "019", "19", "99", "100", "", "-1", "+1", " 1", "1 ", "1a", "a", "١"}) {
    EXPECT_FALSE(keys.contains(absent)) << absent;
    EXPECT_EQ(zsm::constants::zevrin_public_key(absent), std::nullopt) << absent;
  }
}

TEST(ZsmConstantsTest, ClientIdLabelHasItsForm) {
  const auto label = zsm::constants::client_id_label();
  EXPECT_EQ(label.size(), zsm::constants::kClientIdLabelLength);
  EXPECT_TRUE(std::all_of(label.begin(), label.end(), [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }));
}

TEST(ZsmConstantsTest, TestBuildsCanStandOtherDeploymentValuesIn) {
  // A private copy: editing it changes nothing until it is installed, and the built-in values
  // remain available for the final comparison.
  auto values = zsm::constants::built_in_deployment_values();
  values.region_hosts[1] = "127.0.0.1:8443";
  values.server_keys[3] = zsm::constants::built_in_deployment_values().server_keys[0];
  values.client_id_label = std::string(32, 'T');
  {
    // The replacement lasts until the end of this block, so the checks for the restored values
    // must stay outside it.
    zsm::testing::ScopedDeploymentValues replaced(values);
    EXPECT_EQ(host_of("EU"), "127.0.0.1:8443");
    // Id 10 reads entry 3 of the server keys, which now holds the key of entry 0.
    EXPECT_EQ(zsm::constants::get_zevrin_public_keys().at("10"), values.server_keys[0]);
    EXPECT_EQ(zsm::constants::client_id_label(), std::string(32, 'T'));
    ::setenv("ZSM_HOSTNAME", "EU", 1);
    // A region taken from the environment yields its table entry unchanged, port included, whereas
    // a host name from the store loses its port.
    EXPECT_EQ(zsm::helpers::get_servers("", KvStoreType::none()).value(), "127.0.0.1:8443");
    ::unsetenv("ZSM_HOSTNAME");
  }
  EXPECT_EQ(host_of("EU"), zsm::constants::built_in_deployment_values().region_hosts[1]);
  EXPECT_EQ(zsm::constants::client_id_label(), zsm::constants::built_in_deployment_values().client_id_label);
}
