// The pairing routes over loopback, with the sidecar's keys and signatures
// made on the Python side and the audit trail read back from the activity file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "middleware/trace.hpp"
#include "support/mcp_world.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_pairing_proof.hpp"
#include "zevrindb/core/logging_sinks.hpp"
#include "zevrindb/sdk/mcp_state.hpp"
#include "zevrindb/sdk/saved_connections.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::server::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Plays both sides of MCP pairing: a signer asks to pair, an approver answers by pairing id, and
// the signer polls for its token; a remembered key signs a challenge instead. Tests that need a
// server start their own McpWorld, and their steps build on each other, since a token is collected
// once and a challenge is spent by its first verification. Outcomes are read from the answers, the
// engine's paired clients and the audit trail, where last_entry keeps the latest match or returns
// nothing. The last tests cover request budgets and logging.
std::optional<json> last_entry(const McpWorld& mcp, std::string_view action) {
  std::optional<json> found;
  for (const auto& entry : mcp.activity()) {
    if (entry.at("action") == action) found = entry;
  }
  return found;
}

TEST(McpPairingRoutes, ApprovalRunsFromPairToOneTokenAndDenialIsAudited) {
  McpWorld mcp;
  core::SavedConnection saved;
  saved.id = "c1";
  saved.name = "Orders";
  saved.database_type = "sqlite";
  saved.database = "/tmp/orders.db";
  ASSERT_TRUE(mcp.world().run(mcp.engine().saved_connections().save_connection("shared", saved, std::nullopt)));
  // The same object is saved again under a new id and name. This second connection exists but
  // stays off the allowlist, so the grant preview has something to leave out.
  saved.id = "c2";
  saved.name = "Payroll";
  ASSERT_TRUE(mcp.world().run(mcp.engine().saved_connections().save_connection("shared", saved, std::nullopt)));
  core::McpSettings settings;
  settings.enabled = true;
  // "gone" matches no saved connection. The preview resolves the allowlist to the connections that
  // exist, here c1 alone, while its settings part repeats the list as it was set, "gone" included.
  settings.connection_allowlist = {"c1", "gone"};
  mcp.settings(settings);

  const auto sidecar = mcp.signer("a");
  const auto paired = mcp.pair(sidecar);
  ASSERT_EQ(paired.status, 202u) << paired.body;
  const std::string id = body_of(paired).at("pairing_id");
  // The whole body is compared, so a field added to this answer, which needs no session, fails the
  // test.
  EXPECT_EQ(body_of(paired), (json{{"pairing_id", id}, {"status", "pending"}}));
  // Parsing loses the order of keys, so the raw text is searched: the name starts at index 2,
  // right after the opening brace and quote.
  EXPECT_EQ(paired.body.find("pairing_id"), 2u);  // keys in the order given

  EXPECT_EQ(mcp.world().send("GET", "/api/mcp/pair-requests", {}).status, 401u);
  const auto listed = mcp.world().send("GET", "/api/mcp/pair-requests", mcp.world().approved());
  ASSERT_EQ(listed.status, 200u) << listed.body;
  const json items = body_of(listed).at("data");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].at("pairing_id"), id);
  EXPECT_EQ(items[0].at("client_name"), "Claude Code");
  EXPECT_EQ(items[0].at("client_version"), "1.0");
  EXPECT_EQ(items[0].at("pubkey_fingerprint"), sidecar.fingerprint());
  // The request is fresh, so its full 120 seconds are left. The lifetimes test below moves the
  // clock to the end of that span.
  EXPECT_EQ(items[0].at("expires_in_secs"), 120);
  EXPECT_EQ(items[0].at("grant_preview").at("connections"), (json::array({{{"id", "c1"}, {"name", "Orders"}}})));
  EXPECT_EQ(items[0].at("grant_preview").at("settings").at("connection_allowlist"), (json{"c1", "gone"}));

  // Asked before the decision and without a signer, the poll reports the state and leaves the
  // request in place.
  EXPECT_EQ(body_of(mcp.poll(id)), (json{{"status", "pending"}}));
  ASSERT_EQ(mcp.respond(id, true).body, R"({"data":{"ok":true}})");
  // Passing the signer makes the poll carry a proof, which is what turns the status into a token.
  const auto approved = mcp.poll(id, &sidecar);
  ASSERT_EQ(approved.status, 200u);
  const json answer = body_of(approved);
  EXPECT_EQ(answer.at("status"), "approved");
  EXPECT_EQ(answer.at("token").get<std::string>().size(), 43u);
  EXPECT_EQ(answer.at("idle_ttl_secs"), 900);
  // Collecting the token used the request up. A second signed poll gets the same words as an id
  // that never existed, so a sidecar that loses its token has to pair again.
  const auto again = mcp.poll(id, &sidecar);
  EXPECT_EQ(again.status, 404u);
  EXPECT_EQ(error_of(again).at("message"), "Not found: pairing request not found or expired");
  EXPECT_EQ(mcp.call("/api/mcp/status", answer.at("token")).status, 200u);

  const auto clients = mcp.engine().mcp().mcp_pairing().paired_clients();
  ASSERT_EQ(clients.size(), 1u);
  const auto approval = last_entry(mcp, "mcp_pair_approved");
  ASSERT_TRUE(approval);
  EXPECT_EQ(approval->at("session_id"), "system");
  EXPECT_EQ(approval->at("success"), true);
  EXPECT_EQ(approval->at("details"), "MCP client 'Claude Code' pairing approved");
  // An approval creates a client, so its entry carries the new client id and the policy mode in
  // force. The whole object is compared, which also catches extra members.
  EXPECT_EQ(approval->at("mcp"), (json{{"client_id", clients[0].client_id},
                                       {"client_name", "Claude Code"},
                                       {"pubkey_fingerprint", sidecar.fingerprint()},
                                       {"policy_mode", "read_only"}}));

  const auto other = mcp.signer("b");
  const std::string denied_id = body_of(mcp.pair(other, "Cursor")).at("pairing_id");
  ASSERT_EQ(mcp.respond(denied_id, false).status, 200u);
  // A decision is final: approving after the denial finds no pending request and cannot turn it
  // round.
  EXPECT_EQ(mcp.respond(denied_id, true).status, 404u);  // already decided
  EXPECT_EQ(body_of(mcp.poll(denied_id)), (json{{"status", "denied"}}));
  const auto denial = last_entry(mcp, "mcp_pair_denied");
  ASSERT_TRUE(denial);
  EXPECT_EQ(denial->at("success"), false);
  EXPECT_EQ(denial->at("details"), "MCP client 'Cursor' pairing denied");
  // No client came into being, so the entry has neither client id nor policy mode and identifies
  // the key by its fingerprint.
  EXPECT_EQ(denial->at("mcp"), (json{{"client_name", "Cursor"}, {"pubkey_fingerprint", other.fingerprint()}}));
  EXPECT_EQ(mcp.engine().mcp().mcp_pairing().paired_clients().size(), 1u);
}

// Holding the pairing id is not enough: whoever asks the pair route with the
// same public key is told the same id. The token goes to the poll that the
// request's key signed; any other poll reads the status only.
TEST(McpPairingRoutes, ThePollHandsTheTokenOnlyToAPollSignedByTheRequestsKey) {
  McpWorld mcp;
  mcp.enable_mcp();
  const auto sidecar = mcp.signer("a");
  const auto stranger = mcp.signer("b");
  const std::string id = body_of(mcp.pair(sidecar)).at("pairing_id");
  const std::string other_id = body_of(mcp.pair(stranger, "Cursor")).at("pairing_id");
  // The name differs but the key is the same, so the pending request is returned instead of a
  // second one being opened.
  EXPECT_EQ(body_of(mcp.pair(sidecar, "Eavesdropper")).at("pairing_id"), id);
  ASSERT_EQ(mcp.respond(id, true).status, 200u);

  const std::string proof_header(core::kPairingProofHeader);
  struct Case {
    const char* what;
    std::vector<Header> headers;
  };
  // Each case knows the right pairing id and fails on the proof alone. The third is signed by the
  // right key but over the other request's id, which shows that a proof is bound to one pairing
  // and cannot be carried over to another.
  const Case unproven[] = {
      {"no proof", {}},
      {"another key's proof", {{proof_header, McpWorld::poll_proof(stranger, id)}}},
      {"the key's proof for another pairing", {{proof_header, McpWorld::poll_proof(sidecar, other_id)}}},
      {"a proof that is no signature", {{proof_header, "not base64!"}}},
  };
  // An unproven poll is answered 200 with the bare status instead of an error, whatever is wrong
  // with its proof.
  for (const Case& c : unproven) {
    const auto polled = mcp.world().send("GET", "/api/mcp/pair/" + id, c.headers);
    EXPECT_EQ(polled.status, 200u) << c.what;
    EXPECT_EQ(body_of(polled), (json{{"status", "approved"}})) << c.what << ": " << polled.body;
  }
  // The four unproven polls did not use the request up: the signed poll still collects the token,
  // and only then does the id stop working.
  const auto collected = mcp.poll(id, &sidecar);
  ASSERT_EQ(collected.status, 200u) << collected.body;
  const std::string token = body_of(collected).at("token");
  EXPECT_EQ(body_of(collected), (json{{"status", "approved"}, {"token", token}, {"idle_ttl_secs", 900}}));
  EXPECT_EQ(mcp.call("/api/mcp/status", token).status, 200u);
  EXPECT_EQ(mcp.poll(id, &sidecar).status, 404u);
}

// The first pairing needs an approval; after the restart the same key gets a token by signing a
// challenge, with nobody asked.
TEST(McpPairingRoutes, ARememberedKeyProvesItselfOncePerChallenge) {
  McpWorld mcp;
  mcp.enable_mcp();
  const auto sidecar = mcp.signer("a");
  (void)mcp.paired_token(sidecar);
  const std::string client_id = mcp.engine().mcp().mcp_pairing().paired_clients().at(0).client_id;
  // The approval was stored: the key is remembered by the next run.
  mcp.world().flush();
  mcp.world().restart();

  // 200 with a challenge sets a remembered key apart from a new one, which gets 202 and waits for
  // a decision.
  const auto challenged = mcp.pair(sidecar);
  ASSERT_EQ(challenged.status, 200u) << challenged.body;
  EXPECT_EQ(body_of(challenged).at("status"), "challenge");
  const std::string challenge = body_of(challenged).at("challenge");
  EXPECT_EQ(challenge.size(), 44u);
  const auto verified = mcp.verify(sidecar, sidecar.sign(challenge));
  ASSERT_EQ(verified.status, 200u) << verified.body;
  EXPECT_EQ(body_of(verified).at("token").get<std::string>().size(), 43u);
  // The nine characters of the prefix show that the token comes first in the raw answer, which the
  // parsed body cannot tell.
  EXPECT_EQ(verified.body.substr(0, 9), R"({"token":)");
  EXPECT_EQ(body_of(verified).at("idle_ttl_secs"), 900);
  EXPECT_EQ(mcp.call("/api/mcp/status", body_of(verified).at("token")).status, 200u);
  const auto entry = last_entry(mcp, "mcp_pair_verified");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->at("details"), "MCP client " + client_id + " silently re-paired via challenge-response");
  // Verification gives a new token to the client that was approved before the restart; it does not
  // create a second client.
  EXPECT_EQ(entry->at("mcp").at("client_id"), client_id);
  EXPECT_EQ(entry->at("mcp").at("pubkey_fingerprint"), sidecar.fingerprint());

  const auto verify_failed = [&](const ClientResponse& answer, std::string_view reason) {
    EXPECT_EQ(answer.status, 403u);
    EXPECT_EQ(body_of(answer), (json{{"error", {{"code", "VERIFY_FAILED"}, {"message", reason}, {"status", 403}}}}))
        << answer.body;
  };
  const std::string next = body_of(mcp.pair(sidecar)).at("challenge");
  // A signature in another encoding fails and also spends the challenge. The next line signs the
  // same challenge in the accepted form and still finds none outstanding, so there is one try per
  // challenge.
  verify_failed(mcp.verify(sidecar, sidecar.sign(next, "der")), "challenge signature verification failed");
  verify_failed(mcp.verify(sidecar, sidecar.sign(next)), "no outstanding challenge — call /api/mcp/pair first");
  // A key that was never paired is refused as unknown, so the message differs from that of a known
  // key without a challenge.
  verify_failed(mcp.verify(mcp.signer("stranger"), sidecar.sign(next)), "unknown client public key");

  // With remembering off, the stored client no longer earns a challenge: its key is treated like a
  // new one and has to wait for approval, hence 202.
  core::McpSettings forgetful;
  forgetful.enabled = true;
  forgetful.remember_paired_clients = false;
  mcp.settings(forgetful);
  EXPECT_EQ(mcp.pair(sidecar).status, 202u);

  // Remembering is still off at this point, yet the revoked key is refused outright instead of
  // opening a new request. Revocation therefore holds whatever that setting says.
  ASSERT_TRUE(mcp.world().run(mcp.engine().mcp().mcp_revoke_client(client_id)));
  const auto revoked = mcp.pair(sidecar);
  EXPECT_EQ(revoked.status, 403u);
  EXPECT_EQ(error_of(revoked).at("code"), "CLIENT_REVOKED");
  const auto denial = last_entry(mcp, "mcp_denied");
  ASSERT_TRUE(denial);
  EXPECT_EQ(denial->at("details"), "client_revoked: pair attempt presented a revoked client's key");
  EXPECT_EQ(denial->at("mcp").at("client_id"), client_id);
}

TEST(McpPairingRoutes, RefusalsAnswerInTheSystemsOwnWords) {
  McpWorld mcp;
  const auto sidecar = mcp.signer("a");
  // No client_version is given; the request further down shows that it may be left out.
  const json key_body = {{"client_name", "Claude"}, {"pubkey", sidecar.pubkey()}};
  // MCP still off in the settings.
  const auto off = mcp.world().send("POST", "/api/mcp/pair", {}, key_body.dump());
  EXPECT_EQ(off.status, 404u);
  EXPECT_EQ(error_of(off).at("message"), "Not found: MCP access is not available");
  mcp.enable_mcp();

  struct Case {
    std::string body;
    unsigned status;
    std::string code;
    std::string message;
  };
  const std::string not_p256 = "Authentication failed: pubkey must be an uncompressed P-256 SubjectPublicKeyInfo";
  // The first three bodies are well formed and are refused for what they say, so code and message
  // are compared. The last two are stopped earlier: valid JSON without a pubkey gives 422 and
  // truncated JSON gives 400. Their empty code means that only the status is checked.
  const Case cases[] = {
      {json{{"client_name", "   "}, {"pubkey", sidecar.pubkey()}}.dump(), 400, "INVALID_CLIENT_IDENTITY",
       "Invalid MCP client identity: client_name must contain visible characters"},
      {json{{"client_name", "c"}, {"pubkey", "not base64!"}}.dump(), 401, "AUTH_FAILED",
       "Authentication failed: pubkey is not valid base64"},
      {json{{"client_name", "c"}, {"pubkey", sidecar.compressed()}}.dump(), 401, "AUTH_FAILED", not_p256},
      {R"({"client_name":"c"})", 422, "", ""},
      {R"({"client_name":"c",)", 400, "", ""},
  };
  for (const auto& c : cases) {
    const auto answer = mcp.world().send("POST", "/api/mcp/pair", {}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.body << " → " << answer.body;
    if (!c.code.empty()) {
      EXPECT_EQ(error_of(answer).at("code"), c.code) << c.body;
      EXPECT_EQ(error_of(answer).at("message"), c.message) << c.body;
    }
  }
  // A bare fetch of the same body is refused with 415, unsupported media type, while the send on
  // the next line gets through. The body alone is not enough.
  EXPECT_EQ(fetch(mcp.world().port(), "POST", "/api/mcp/pair", {}, key_body.dump()).status, 415u);
  EXPECT_EQ(mcp.world().send("POST", "/api/mcp/pair", {}, key_body.dump()).status, 202u);  // version defaults

  // Eight pending: a ninth key is refused, one of the eight is still answered.
  std::vector<zevrindb::testing::McpSigner> waiting;
  // Seven new keys, not eight: the request accepted above is still pending, and 1 + 7 = 8 fills
  // the queue. The refused cases opened nothing.
  for (int i = 0; i < 7; ++i) waiting.push_back(mcp.signer("w" + std::to_string(i)));
  for (const auto& key : waiting) ASSERT_EQ(mcp.pair(key).status, 202u);
  const auto ninth = mcp.pair(mcp.signer("ninth"));
  EXPECT_EQ(ninth.status, 429u);
  EXPECT_EQ(error_of(ninth).at("message"), "Rate limit exceeded");
  EXPECT_EQ(mcp.pair(waiting.front()).status, 202u);

  const auto never = mcp.poll("unknown-id");
  EXPECT_EQ(never.status, 404u);
  EXPECT_EQ(error_of(never).at("message"), "Not found: pairing request not found or expired");
  // Answering an unknown id gives the same status and words as polling for it.
  const auto unknown = mcp.respond("unknown-id", true);
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(error_of(unknown).at("message"), "Not found: pairing request not found or expired");
}

// MCP is enabled here, so the missing bridge is the one reason for the refusals. The messages name
// the route's pattern and not the path that was sent: "p1" comes back as {pairing_id}.
TEST(McpPairingRoutes, WithoutTheBridgeEveryPairingRouteIsNotFoundByItsPath) {
  McpWorld mcp({.bridge_available = false});
  mcp.enable_mcp();
  const auto sidecar = mcp.signer("a");
  EXPECT_EQ(error_of(mcp.pair(sidecar)).at("message"), "Not found: /api/mcp/pair");
  EXPECT_EQ(error_of(mcp.verify(sidecar, "x")).at("message"), "Not found: /api/mcp/pair/verify");
  EXPECT_EQ(error_of(mcp.poll("p1")).at("message"), "Not found: /api/mcp/pair/{pairing_id}");
  EXPECT_EQ(error_of(mcp.respond("p1", true)).at("message"), "Not found: /api/mcp/pair/{pairing_id}/respond");
  EXPECT_EQ(error_of(mcp.world().send("GET", "/api/mcp/pair-requests", mcp.world().approved())).at("message"),
            "Not found: /api/mcp/pair-requests");
}

TEST(McpPairingRoutes, LifetimesRunOnTheEnginesClock) {
  McpWorld mcp;
  mcp.enable_mcp();
  const auto sidecar = mcp.signer("a");
  const std::string token = mcp.paired_token(sidecar);

  // One second short of the 900 the token still works. A further 900 seconds without a call then
  // ends it.
  mcp.advance(899s);
  EXPECT_EQ(mcp.call("/api/mcp/status", token).status, 200u);
  mcp.advance(900s);
  // Asking twice shows that the refusal is stable: the first refused call does not change what the
  // second one is told.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto idle = mcp.call("/api/mcp/status", token);
    EXPECT_EQ(idle.status, 401u);
    EXPECT_EQ(error_of(idle).at("code"), "SESSION_NOT_FOUND");
  }

  // The idle token has ended but the client is still remembered, so its key gets a challenge. At
  // exactly 60 seconds the challenge counts as expired, and the late attempt uses it up, which is
  // why the second one finds none.
  const std::string challenge = body_of(mcp.pair(sidecar)).at("challenge");
  mcp.advance(60s);
  const auto late = mcp.verify(sidecar, sidecar.sign(challenge));
  EXPECT_EQ(error_of(late).at("message"), "challenge expired — call /api/mcp/pair again");
  EXPECT_EQ(error_of(mcp.verify(sidecar, sidecar.sign(challenge))).at("message"),
            "no outstanding challenge — call /api/mcp/pair first");

  const auto slow = mcp.signer("slow");
  const std::string id = body_of(mcp.pair(slow, "Slow Client")).at("pairing_id");
  // 119 seconds leave the request pending, and one more makes 120, where it no longer is.
  mcp.advance(119s);
  EXPECT_EQ(body_of(mcp.poll(id)), (json{{"status", "pending"}}));
  mcp.advance(1s);
  // The passing of time alone writes no audit entry; the expiry shows up once requests touch the
  // pairing routes again.
  EXPECT_EQ(mcp.count("mcp_pair_expired"), 0u);
  // The waiting sidecar reads an expired request as denied, while the approver can no longer
  // answer it.
  EXPECT_EQ(body_of(mcp.poll(id)), (json{{"status", "denied"}}));
  EXPECT_EQ(mcp.respond(id, true).status, 404u);
  (void)mcp.world().send("GET", "/api/mcp/pair-requests", mcp.world().approved());
  // The poll, the response and the listing all met the expired request, yet it is audited once.
  ASSERT_EQ(mcp.count("mcp_pair_expired"), 1u);
  const auto expired = last_entry(mcp, "mcp_pair_expired");
  EXPECT_EQ(expired->at("details"), "MCP pairing request from 'Slow Client' expired unanswered");
  EXPECT_EQ(expired->at("mcp"), (json{{"client_name", "Slow Client"}, {"pubkey_fingerprint", slow.fingerprint()}}));
}

// The server's own budgets: a dozen sidecars of one paired client start
// together (a challenge and a verification each), one key is then held to its
// own budget, and keys nobody paired share the address's budget, which every
// local process shares. A paired client's requests count against its key
// alone: a flood of made-up keys spends the address, not the paired client's
// way back in. Refusals say which was spent and when to retry, and forwarded
// addresses count for nothing.
TEST(McpPairingRoutes, PairingBudgetsPerKeyAndPerAddress) {
  // Leaves pairing_rate_max unset so that the server's own budgets apply, 30 calls per key and 60
  // per address in 60 seconds.
  McpWorld mcp({.pairing_rate_max = std::nullopt});
  mcp.enable_mcp();
  const auto sidecar = mcp.signer("a");
  (void)mcp.paired_token(sidecar);  // one pairing call of the key's 30, and of the address's 60
  // Each round costs the key two calls, so the count stands at 1 + 12 * 2 = 25 afterwards. The
  // forwarded address changes every round, though it must not matter.
  for (int i = 0; i < 12; ++i) {
    const auto challenged = mcp.pair(sidecar, "Claude", {{"x-forwarded-for", "10.0.0." + std::to_string(i)}});
    ASSERT_EQ(challenged.status, 200u) << i << challenged.body;
    const auto verified = mcp.verify(sidecar, sidecar.sign(body_of(challenged).at("challenge")));
    ASSERT_EQ(verified.status, 200u) << i << verified.body;
  }
  // Five more calls bring the key to exactly 30, the last one admitted; the next is refused.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(mcp.pair(sidecar, "Claude").status, 200u) << i;
  const auto by_key = mcp.pair(sidecar, "Claude");
  ASSERT_EQ(by_key.status, 429u);
  // A missing header reads as 0 and so fails the lower bound below.
  const auto retry = std::stoul(by_key.header("retry-after").value_or("0"));
  EXPECT_GE(retry, 1u);
  EXPECT_LE(retry, 60u);
  EXPECT_EQ(error_of(by_key).at("message"),
            "Too many pairing requests from this MCP client's key (at most 30 in 60 s); "
            "retry in " +
                std::to_string(retry) + " s.");
  // Verification draws on the same budget as pairing. The budget is checked before the signature,
  // or "x" would be answered with 403.
  EXPECT_EQ(mcp.verify(sidecar, "x").status, 429u);

  const auto other_key = mcp.signer("b");
  (void)mcp.paired_token(other_key, "Other");  // a stranger's request, the first time
  // A flood of requests nobody paired, past its own key's budget, until the
  // address's is spent.
  const auto junk = mcp.signer("junk");
  // Counts the calls that the address did not refuse, including those refused for the key's own
  // budget, which still spend the address's.
  int admitted = 0;
  for (;; ++admitted) {
    // Ends the loop with a failure if the address's budget never runs out.
    ASSERT_LT(admitted, 100) << "the address was never held off";
    const auto flood = mcp.pair(junk, "Junk");
    if (flood.status != 429u) continue;
    const std::string message = error_of(flood).at("message");
    // rfind from position 0 compares the beginning only, because the seconds at the end of the
    // message vary.
    if (message.rfind("Too many pairing requests from this address (at most 60 in 60 s); retry in ", 0) == 0) {
      EXPECT_TRUE(flood.header("retry-after"));
      break;
    }
    EXPECT_EQ(message.rfind("Too many pairing requests from this MCP client's key", 0), 0u) << message;
  }
  // The two first pairings, then the flood's 58.
  EXPECT_EQ(admitted, 58);
  // This key has made no call before, so the address's budget is what refuses it.
  EXPECT_EQ(mcp.pair(mcp.signer("late")).status, 429u);

  // Meanwhile the paired client's restarted sidecar gets back in, its signed
  // verification included, and so would each of a dozen.
  for (int i = 0; i < 12; ++i) {
    // The address is spent, but a paired key counts against itself: 1 + 12 * 2 = 25 calls stay
    // within its 30.
    const auto challenged = mcp.pair(other_key, "Other");
    ASSERT_EQ(challenged.status, 200u) << i << challenged.body;
    const auto verified = mcp.verify(other_key, other_key.sign(body_of(challenged).at("challenge")));
    ASSERT_EQ(verified.status, 200u) << i << verified.body;
    EXPECT_EQ(mcp.call("/api/mcp/status", body_of(verified).at("token")).status, 200u);
  }
  // 404 and not 429, although the address has nothing left.
  EXPECT_EQ(mcp.poll("p1").status, 404u);  // the poll is not counted
}

// Every text a captured event carries: message, fields and its spans' fields.
std::string texts_of(const core::logging::CapturedEvent& event) {
  std::string text = event.message;
  for (const auto& field : event.fields) text += " " + field.name + "=" + field.value;
  // Follows the parents up to the outermost span, so a secret attached to an enclosing span is
  // found even when the event itself does not mention it.
  for (auto span = event.span; span; span = span->parent()) {
    for (const auto& field : span->fields()) text += " " + field.name + "=" + field.value;
  }
  return text;
}

TEST(McpPairingRoutes, NoPairingSecretReachesTheLogAtDebugLevel) {
  zevrindb::testing::TempDir logs;
  // The filter applies to the whole process, so the old text is kept and put back for the tests
  // that follow.
  const std::string previous = core::logging::filter_text();
  ASSERT_TRUE(core::logging::set_filter("debug"));
  auto sink = core::logging::DailyFileSink::open(logs.path(), "zevrindb", "log");
  ASSERT_TRUE(sink) << sink.error();
  core::logging::set_event_sinks({*sink});
  // The file shows what is written out; the capture also keeps the fields of events and spans, so
  // a secret is looked for in both.
  core::logging::LogCapture capture;

  // Declared outside the inner block because the McpWorld is destroyed at its end. Whatever the
  // shutdown logs is therefore searched too.
  std::vector<std::string> secrets;
  {
    McpWorld mcp;
    mcp.enable_mcp();
    const auto sidecar = mcp.signer("a");
    const std::string id = body_of(mcp.pair(sidecar)).at("pairing_id");
    secrets.push_back(id);
    (void)mcp.world().send("GET", "/api/mcp/pair-requests", mcp.world().approved());
    (void)mcp.poll(id);
    (void)mcp.respond(id, true);
    secrets.push_back(McpWorld::poll_proof(sidecar, id));
    secrets.push_back(body_of(mcp.poll(id, &sidecar)).at("token"));
    (void)mcp.poll(id, &sidecar);
    const std::string challenge = body_of(mcp.pair(sidecar)).at("challenge");
    const std::string signature = sidecar.sign(challenge);
    const std::string token = body_of(mcp.verify(sidecar, signature)).at("token");
    secrets.insert(secrets.end(), {challenge, signature, token});
    (void)mcp.call("/api/mcp/status", token);
    (void)mcp.call("/api/mcp/perf/top-queries", token);
  }
  (*sink)->flush();
  // The sink is flushed and detached before the files are read, so the text is complete and
  // nothing more is added.
  core::logging::set_event_sinks({});
  ASSERT_TRUE(core::logging::set_filter(previous));

  std::string written;
  for (const auto& file : std::filesystem::directory_iterator(logs.path())) {
    std::ifstream in(file.path());
    written.append(std::istreambuf_iterator<char>(in), {});
  }
  // Proves that the requests were logged at all; with an empty log every search below would pass.
  EXPECT_NE(written.find("/api/mcp/pair/[REDACTED]/respond"), std::string::npos) << "the log file saw no request";
  std::string captured;
  for (const auto& event : capture.events()) captured += texts_of(event) + "\n";
  for (const auto& secret : secrets) {
    // A quarter of any secret is already too much.
    const std::string piece = secret.substr(0, secret.size() / 4);
    // A 43-character token is searched for by its first 10 characters, so a value cut short in the
    // log is caught too. An empty secret would give an empty piece, which is found in any text and
    // fails the test.
    EXPECT_EQ(written.find(piece), std::string::npos) << piece;
    EXPECT_EQ(captured.find(piece), std::string::npos) << piece;
  }
}

TEST(McpPairingRoutes, LoggedPathsHideOnlyThePairingId) {
  // "verify" stands where an id would but is a fixed route, so it stays readable. "pair-requests"
  // merely shares the prefix, and with nothing after the last slash there is nothing to hide.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/mcp/pair/8f0c-11/respond", "/api/mcp/pair/[REDACTED]/respond"},
      {"/api/mcp/pair/8f0c-11", "/api/mcp/pair/[REDACTED]"},
      {"/api/mcp/pair/verify", "/api/mcp/pair/verify"},
      {"/api/mcp/pair", "/api/mcp/pair"},
      {"/api/mcp/pair-requests", "/api/mcp/pair-requests"},
      {"/api/mcp/pair/", "/api/mcp/pair/"},
  };
  for (const auto& [path, logged] : cases) EXPECT_EQ(loggable_path(path), logged) << path;
}

}  // namespace
}  // namespace zevrindb::server::testing
