/*
 * Checks the JSON form of a paired MCP client, the info form that adds a key fingerprint, and the
 * fingerprint itself. One client is held both as a value and as text, and the tests change single
 * members of it to reach the other cases. The conversion test joins the parts: the fingerprint it
 * expects is the one the fingerprint table lists for the same key.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage_models_test_support.hpp"
#include "zevrindb/core/entities/mcp_paired_client.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"

namespace zevrindb::core {
namespace {

using testing::expect_written;
using testing::read_error;
using testing::read_ok;

// Filled by position, in the order in which the members are written and in which the array form is
// read. A new or moved member means changing the text below and the array rows as well.
const PairedMcpClient kClient{"0f8fad5b-d9cb-469f-a165-70867728950e",
                              "Claude Code",
                              "MFkwEwYHKoZIzj0CAQ==",
                              "2024-05-01T12:30:45.120+00:00",
                              "2024-05-02T08:00:00+00:00",
                              false};

constexpr std::string_view kClientText =
    R"({"client_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Claude Code","pubkey":"MFkwEwYHKoZIzj0CAQ==",)"
    R"("created":"2024-05-01T12:30:45.120+00:00","last_seen":"2024-05-02T08:00:00+00:00","revoked":false})";

TEST(PairedMcpClientTest, WritesEveryMember) {
  expect_written(kClient, kClientText);
  // The second pass sets the flag and reads the indented form back, so both values of the flag and
  // both layouts are covered.
  PairedMcpClient revoked = kClient;
  revoked.revoked = true;
  EXPECT_EQ(read_ok<PairedMcpClient>(json::to_pretty(revoked)), revoked);
}

TEST(PairedMcpClientTest, Reads) {
  struct Case {
    std::string input;
    std::string error;  // "" when it reads as kClient (with `revoked` below)
    bool revoked = false;
  };
  // Stops before the flag, so that rows can leave it out, add it or add too much.
  const std::string five = R"("0f8fad5b-d9cb-469f-a165-70867728950e","Claude Code","MFkwEwYHKoZIzj0CAQ==",)"
                           R"("2024-05-01T12:30:45.120+00:00","2024-05-02T08:00:00+00:00")";
  // Stops before last_seen, so that one row can lack it and others can add members of their own.
  const std::string fields = R"("client_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Claude Code",)"
                             R"("pubkey":"MFkwEwYHKoZIzj0CAQ==","created":"2024-05-01T12:30:45.120+00:00")";
  // Both an object and an array are accepted, and in both the flag may be missing and then reads
  // as false. The array form thus takes five or six elements, although its error text speaks of 6.
  // Unknown members are skipped, whatever they hold. A null name is an error of type and not a
  // missing field, and a repeated field is refused even if both values are strings.
  const Case cases[] = {
      {"{" + fields + R"(,"last_seen":"2024-05-02T08:00:00+00:00"})", ""},
      {"{" + fields + R"(,"last_seen":"2024-05-02T08:00:00+00:00","revoked":true,"extra":{"any":[1]}})", "", true},
      {"[" + five + "]", ""},
      {"[" + five + ",true]", "", true},
      {"{" + fields + "}", "missing field `last_seen`"},
      {R"({"client_id":"c","pubkey":"k","created":"t","last_seen":"t"})", "missing field `name`"},
      {"{" + fields + R"(,"last_seen":"t","revoked":"true"})", "invalid type: string, expected a boolean"},
      {"{" + fields + R"(,"last_seen":"t","name":"again"})", "duplicate field `name`"},
      {R"({"client_id":"c","name":null,"pubkey":"k","created":"t","last_seen":"t"})",
       "invalid type: null, expected a string"},
      {R"(["c","n","k","t"])", "invalid length 4, expected struct PairedMcpClient with 6 elements"},
      {"[" + five + ",false,1]", "invalid length 7, expected struct PairedMcpClient with 6 elements"},
      {R"("c")", "invalid type: string, expected struct PairedMcpClient"},
  };
  for (const Case& c : cases) {
    if (!c.error.empty()) {
      EXPECT_EQ(read_error<PairedMcpClient>(c.input), c.error) << c.input;
      // An error row has no value to compare, so the rest of the loop is for rows that read.
      continue;
    }
    PairedMcpClient expected = kClient;
    expected.revoked = c.revoked;
    EXPECT_EQ(read_ok<PairedMcpClient>(c.input), expected) << c.input;
  }
}

TEST(PairedMcpClientInfoTest, WritesAnAbsentFingerprintAsNull) {
  // The fingerprint is the fourth member, between the key and the creation time. The key here is
  // not base64, yet it is written as given.
  PairedMcpClientInfo info{kClient.client_id, kClient.name,      "not base64!", std::nullopt,
                           kClient.created,   kClient.last_seen, true};
  expect_written(info,
                 R"({"client_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Claude Code","pubkey":"not base64!",)"
                 R"("pubkey_fingerprint":null,"created":"2024-05-01T12:30:45.120+00:00",)"
                 R"("last_seen":"2024-05-02T08:00:00+00:00","revoked":true})");
  // This fingerprint does not belong to the key beside it. It is still written unchanged, which
  // shows that writing neither derives nor checks it.
  info.pubkey_fingerprint = "AB12-CD34-EF56-7890";
  info.revoked = false;
  expect_written(info,
                 R"({"client_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Claude Code","pubkey":"not base64!",)"
                 R"("pubkey_fingerprint":"AB12-CD34-EF56-7890","created":"2024-05-01T12:30:45.120+00:00",)"
                 R"("last_seen":"2024-05-02T08:00:00+00:00","revoked":false})");
}

TEST(McpFingerprintTest, FingerprintsStrictBase64Only) {
  struct Case {
    std::string key;
    std::optional<std::string> fingerprint;
  };
  // The fingerprint is the first 8 bytes of the SHA-256 of the decoded key, as 16 upper-case hex
  // digits in groups of four. For "abc" the hash starts with ba7816bf 8f01cfea. A key that is not
  // strict base64 gives no value, so the text itself is never hashed in its place.
  const Case cases[] = {
      {"YWJj", "BA78-16BF-8F01-CFEA"},                  // SHA-256 of "abc"
      {"", "E3B0-C442-98FC-1C14"},                      // of nothing
      {"MFkwEwYHKoZIzj0CAQ==", "D3F3-29D1-84D2-4A6C"},  // python3 hashlib over base64.b64decode
      {"MFkwEwYHKoZIzj0CAQ", std::nullopt},             // unpadded
      {"MFkwEwYH\nKoZIzj0CAQ==", std::nullopt},         // embedded line break
      {"MFkw EwYHKoZIzj0CAQ==", std::nullopt},          // embedded blank
      {"-_8=", std::nullopt},                           // URL-safe alphabet
  };
  for (const Case& c : cases) EXPECT_EQ(spki_fingerprint(c.key), c.fingerprint) << c.key;
}

TEST(PairedMcpClientInfoTest, ConvertsAClientWithItsFingerprint) {
  expect_written(
      PairedMcpClientInfo::from(kClient),
      R"({"client_id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Claude Code",)"
      R"("pubkey":"MFkwEwYHKoZIzj0CAQ==","pubkey_fingerprint":"D3F3-29D1-84D2-4A6C",)"
      R"("created":"2024-05-01T12:30:45.120+00:00","last_seen":"2024-05-02T08:00:00+00:00","revoked":false})");
  PairedMcpClient undecodable = kClient;
  // The same key without its padding can no longer be decoded. The conversion still succeeds: it
  // keeps the key as stored and leaves only the fingerprint empty.
  undecodable.pubkey = "MFkwEwYHKoZIzj0CAQ";
  undecodable.revoked = true;
  const PairedMcpClientInfo info = PairedMcpClientInfo::from(undecodable);
  EXPECT_EQ(info, (PairedMcpClientInfo{kClient.client_id, kClient.name, "MFkwEwYHKoZIzj0CAQ", std::nullopt,
                                       kClient.created, kClient.last_seen, true}));
  // The empty fingerprint must be written as null and not left out, so a reader finds the member
  // in either case.
  EXPECT_NE(json::to_compact(info).find(R"("pubkey_fingerprint":null)"), std::string::npos);
}

}  // namespace
}  // namespace zevrindb::core
