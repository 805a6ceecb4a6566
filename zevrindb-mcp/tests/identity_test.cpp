/*
 * Checks how the name and version a client reports become its identity, and how a handler ties a
 * session to one client. The first test calls the conversion directly. The others go through a
 * handler, which knows its caller only after initialize and has a client to compare with only
 * after a pairing account has been filled in.
 */
#include <gtest/gtest.h>

#include "zevrindb/mcp/server.hpp"

namespace zevrindb::mcp {
namespace {

// One text covers all three reasons for refusing a name, so each refused case below expects the
// same payload.
constexpr std::string_view kNameText =
    "the client name is missing, has no visible characters, or is longer than 40 characters";

// The discovery path leads to no file, since these tests need no running desktop. The embedded
// manifest is dereferenced unchecked and so has to parse.
ZevrinDbMcp make_handler() {
  return ZevrinDbMcp(*parse_manifest(embedded_manifest_text()), Discovery("/nonexistent/endpoint.json", "1.4.0"));
}

TEST(Identity, FromClientInfo) {
  struct Case {
    std::string name;
    std::string version;
    bool ok;
    std::string expected_name;
    std::string expected_version;
    std::string expected_key;
  };
  // Runs of whitespace shrink to one space and the ends are trimmed. The key is the lowercased
  // name, and É becoming é shows that this goes beyond ASCII. A name of 40 characters passes and
  // 41 is refused, whereas a version of 30 characters is merely emptied. Zero-width spaces do not
  // count as visible.
  const Case cases[] = {
      {"Claude Code", "2.1.0", true, "Claude Code", "2.1.0", "claude code"},
      {"  Claude\t\tCode ", "1", true, "Claude Code", "1", "claude code"},
      {"Cursor", std::string(30, '9'), true, "Cursor", "", "cursor"},  // unusable version dropped
      {"ÉDITEUR", "", true, "ÉDITEUR", "", "éditeur"},
      {std::string(40, 'n'), "1", true, std::string(40, 'n'), "1", std::string(40, 'n')},
      {std::string(41, 'n'), "1", false, "", "", ""},
      {"", "1", false, "", "", ""},
      {"\u200b \u200b", "1", false, "", "", ""},
  };
  for (const auto& c : cases) {
    const auto identity = ClientIdentity::from_client_info(c.name, c.version);
    ASSERT_EQ(identity.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(identity.error().code(), "zevrindb_client_unidentified");
      EXPECT_EQ(identity.error().payload(), kNameText);
      continue;
    }
    EXPECT_EQ(identity->name, c.expected_name);
    EXPECT_EQ(identity->version, c.expected_version);
    EXPECT_EQ(identity->client_key, c.expected_key);
  }
}

TEST(Identity, CallerIdentityNeedsTheHandshake) {
  auto handler = make_handler();
  const auto before = handler.caller_identity();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().payload(), "the client sent no initialize handshake");

  (void)handler.initialize(
      {{"protocolVersion", "2025-11-25"}, {"clientInfo", {{"name", "Claude Code"}, {"version", "2"}}}});
  const auto after = handler.caller_identity();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->client_key, "claude code");
}

TEST(Identity, SameClientRuleComparesTheClientKey) {
  auto handler = make_handler();
  // The first two differ in display name but share the key "claude code"; the third has the key
  // "cursor".
  const auto mixed = *ClientIdentity::from_client_info("Claude Code", "");
  const auto upper = *ClientIdentity::from_client_info("CLAUDE CODE", "");
  const auto other = *ClientIdentity::from_client_info("Cursor", "");
  EXPECT_TRUE(handler.check_same_client(other));  // nothing attached yet

  // The first account filled in stays for the session: the second call asks for cursor and still
  // gets the claude code account. From then on, check_same_client has a key to compare against.
  EXPECT_EQ(handler.fill_pairing_account("pairing-key-p256:" + mixed.client_key), "pairing-key-p256:claude code");
  EXPECT_EQ(handler.fill_pairing_account("pairing-key-p256:cursor"), "pairing-key-p256:claude code");
  EXPECT_TRUE(handler.check_same_client(mixed));
  EXPECT_TRUE(handler.check_same_client(upper));
  const auto refused = handler.check_same_client(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "ZevrinDB could not identify this MCP client: the client identity changed mid-session. Each MCP client "
            "application needs its own name (clientInfo.name) to be paired and approved separately \u2014 update or "
            "reconfigure the client");
}

}  // namespace
}  // namespace zevrindb::mcp
