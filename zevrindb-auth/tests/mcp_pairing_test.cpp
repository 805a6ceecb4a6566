/*
 * Plays both sides of MCP pairing against one manager: a sidecar that holds a P-256 key and the
 * user who approves or denies it. A new key starts with begin_pair, waits for respond, and
 * collects its token with a signed poll; a remembered key gets a challenge instead and trades a
 * signature over it for a token through verify_challenge. Tokens are then checked with
 * validate_token. Lifetimes run on a manual clock that the tests advance, so expiry is tested at
 * the exact second. The rest covers revocation, switching MCP off, and the limit on open requests
 * under concurrent calls.
 */
#include <array>
#include <atomic>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zevrindb/auth/mcp.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/core/mcp_pairing_proof.hpp"
#include "zevrindb/testing/mcp_signer.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/manual_clock.hpp"

namespace zevrindb::auth {
namespace {

using namespace std::chrono_literals;
using core::ZevrinDbError;

using Sidecar = testing::McpSigner;

std::string error_text(const ZevrinDbError& e) { return e.message(); }

class McpPairingTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the manager is ready to take settings.
  // MCP has to be on, as a manager that is switched off refuses tokens.
  McpPairingTest() {
    core::McpSettings on;
    on.enabled = true;
    manager.set_settings(on);
  }

  // Records a failure and returns an empty id when the start was refused or led to a challenge.
  // ASSERT cannot be used here, since it returns from the function without a value.
  std::string pending_id(const std::expected<PairStart, ZevrinDbError>& start) {
    EXPECT_TRUE(start) << (start ? "" : error_text(start.error()));
    if (!start) return {};
    const auto* pending = std::get_if<PairStart::Pending>(&start->value);
    EXPECT_NE(pending, nullptr);
    return pending ? pending->pairing_id : std::string();
  }
  // The counterpart of pending_id for a key the manager remembers. It fails when the start opened
  // a pending request instead.
  std::string challenge_of(const std::expected<PairStart, ZevrinDbError>& start) {
    EXPECT_TRUE(start) << (start ? "" : error_text(start.error()));
    if (!start) return {};
    const auto* challenge = std::get_if<PairStart::Challenge>(&start->value);
    EXPECT_NE(challenge, nullptr);
    return challenge ? challenge->challenge : std::string();
  }
  // What the sidecar holding `key` sends with its polls of `id`.
  static std::string proof(const Sidecar& key, const std::string& id) {
    // sign takes its input as base64, the form in which a challenge arrives too. Its default
    // signature form is the one poll accepts; the "der" form is not.
    return key.sign(core::base64::encode(core::pairing_poll_message(id)));
  }
  // Pairs a new key by approval and returns the poll's token and the client id.
  std::pair<std::string, std::string> pair(const Sidecar& sidecar, const char* name = "Claude Code") {
    // The key must be new, or remembering must be off. Otherwise begin_pair answers with a
    // challenge and pending_id fails.
    const std::string id = pending_id(manager.begin_pair(name, "1.0", sidecar.pubkey()));
    const auto answer = manager.respond(id, true);
    EXPECT_TRUE(answer);
    const auto polled = manager.poll(id, proof(sidecar, id));
    EXPECT_TRUE(polled);
    const auto* approved = std::get_if<PairPoll::Approved>(&polled->value);
    EXPECT_NE(approved, nullptr);
    return {approved ? approved->token : "", std::get<PairResponse::Approved>(answer->value).client.client_id};
  }

  testing::TempDir dir;
  // Must stay declared before the manager, whose initialiser takes it: members are initialised in
  // the order of their declaration.
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>(1000s);
  // In seconds: a request stays open for 120, a challenge for 60, and a token lasts 900 without
  // use.
  McpPairingManager manager{120, 60, 900, clock};
};

TEST_F(McpPairingTest, RefusesMalformedKeys) {
  const Sidecar sidecar(dir.path(), "a");
  // The key's 91 bytes leave one over after 30 groups of three, so its base64 ends in two padding
  // signs. Without them the text must be refused, not repaired.
  std::string unpadded = sidecar.pubkey();
  while (unpadded.ends_with('=')) unpadded.pop_back();
  auto bytes = *core::base64::decode(sidecar.pubkey());
  // An uncompressed P-256 key is a 26-byte header followed by a 65-byte point. Byte 26 is
  // therefore the point's form, which is 0x04 when uncompressed; 0x05 is no valid form.
  bytes[26] = 0x05;
  const std::string bad_tag = core::base64::encode(bytes);
  // Puts the right form back, so that the curve check is the one thing left to refuse the next
  // key.
  bytes[26] = 0x04;
  bytes[90] ^= 0x01;  // y no longer on the curve
  const std::string off_curve = core::base64::encode(bytes);
  struct Case {
    std::string key;
    std::string error;
  };
  const std::string not_p256 = "Authentication failed: pubkey must be an uncompressed P-256 SubjectPublicKeyInfo";
  const Case cases[] = {
      {unpadded, "Authentication failed: pubkey is not valid base64"},
      {"not base64!", "Authentication failed: pubkey is not valid base64"},
      {sidecar.compressed(), not_p256},
      {bad_tag, not_p256},
      {off_curve, not_p256},
      {core::base64::encode(std::string(91, 'x')), not_p256},
  };
  // A text that is not base64 gets its own message; whatever decodes but is not the expected key
  // shares the other. The 91 letters x have the right length and still fail.
  for (const Case& c : cases) {
    const auto start = manager.begin_pair("Claude", "1", c.key);
    ASSERT_FALSE(start) << c.key;
    EXPECT_EQ(error_text(start.error()), c.error) << c.key;
  }
  // Spaces around a zero width space (U+200B): not empty, but nothing a user could see in an
  // approval prompt.
  const auto nameless = manager.begin_pair(" \xE2\x80\x8B ", "1", sidecar.pubkey());
  ASSERT_FALSE(nameless);
  EXPECT_EQ(error_text(nameless.error()), "Invalid MCP client identity: client_name must contain visible characters");
  // None of the refused calls may leave a request behind.
  EXPECT_TRUE(manager.pending_requests().empty());
}

TEST_F(McpPairingTest, ApprovalGivesOneTokenAtTheFirstPoll) {
  const Sidecar sidecar(dir.path(), "a");
  // The name is stored trimmed and with the tab turned into a space. The later call with "Claude
  // Code" therefore matches this request and gets the same id.
  const std::string id = pending_id(manager.begin_pair("  Claude\tCode ", "1.2.3", sidecar.pubkey()));
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(std::holds_alternative<PairPoll::Pending>(manager.poll(id, proof(sidecar, id))->value));
  EXPECT_EQ(pending_id(manager.begin_pair("Claude Code", "1.2.3", sidecar.pubkey())), id);  // same request

  const auto pending = manager.pending_requests();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0],
            (PendingPairingInfo{id, "Claude Code", "1.2.3", *core::spki_fingerprint(sidecar.pubkey()), 120}));
  const auto written = nlohmann::ordered_json::parse(core::json::to_compact(pending[0]));
  // The ordered type keeps keys in the order they were written, so comparing the dumps checks the
  // order of the fields along with their values.
  EXPECT_EQ(written.dump(), nlohmann::ordered_json({{"pairing_id", id},
                                                    {"client_name", "Claude Code"},
                                                    {"client_version", "1.2.3"},
                                                    {"pubkey_fingerprint", *core::spki_fingerprint(sidecar.pubkey())},
                                                    {"expires_in_secs", 120}})
                                .dump());

  // Starts before the approval and stays in place to the end, so the search for the token below
  // also covers what the poll and the validation log.
  core::logging::LogCapture capture;
  const auto answer = manager.respond(id, true);
  ASSERT_TRUE(answer);
  const auto& client = std::get<PairResponse::Approved>(answer->value).client;
  EXPECT_EQ(client.name, "Claude Code");
  EXPECT_EQ(client.pubkey, sidecar.pubkey());
  EXPECT_TRUE(client.created.ends_with("+00:00"));
  // A decision is final: a second answer finds no open request, even though the sidecar has yet to
  // collect the first one.
  EXPECT_EQ(manager.respond(id, false).error().message(), "Not found: pairing request not found or expired");
  const auto events = capture.events("zevrindb_auth::mcp");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "MCP pairing approved");
  EXPECT_EQ(events[0].field("client"), "Claude Code");

  const auto polled = manager.poll(id, proof(sidecar, id));
  ASSERT_TRUE(polled);
  const auto& approved = std::get<PairPoll::Approved>(polled->value);
  EXPECT_EQ(approved.token.size(), 43u);
  EXPECT_EQ(approved.idle_ttl_secs, 900u);
  // Collecting the token removes the pairing, so a repeated poll cannot get a second one.
  EXPECT_EQ(manager.poll(id, proof(sidecar, id)).error().message(), "Not found: pairing request not found or expired");
  const auto context = manager.validate_token(approved.token);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->client_id, client.client_id);
  EXPECT_EQ(context->client_name, "Claude Code");
  // Searches the fields of each event logged since the approval; none may contain the token.
  for (const auto& event : capture.events()) {
    for (const auto& field : event.fields) EXPECT_EQ(field.value.find(approved.token), std::string::npos);
  }
}

// The token goes only to a poll signed by the request's own key, over this
// pairing's id; every other poll reads the status and leaves the decision for
// the key's holder.
TEST_F(McpPairingTest, OnlyAPollSignedByTheRequestsKeyCollectsTheToken) {
  const Sidecar sidecar(dir.path(), "a"), stranger(dir.path(), "b");
  const std::string id = pending_id(manager.begin_pair("Claude Code", "1", sidecar.pubkey()));
  const std::string other_id = pending_id(manager.begin_pair("Cursor", "1", stranger.pubkey()));
  ASSERT_TRUE(manager.respond(id, true));
  // The same message that proof signs, so the DER case below differs from a good proof in its
  // encoding alone.
  const std::string signed_message = core::base64::encode(core::pairing_poll_message(id));

  struct Case {
    const char* what;
    std::string proof;
  };
  // Each entry breaks one thing: the key, the id that was signed, the message around the id, or
  // the encoding. "A proof for another pairing" comes from the right key, yet over other_id.
  const Case unproven[] = {
      {"no proof", ""},
      {"another key's signature", proof(stranger, id)},
      {"a proof for another pairing", proof(sidecar, other_id)},
      {"the id signed bare", sidecar.sign(core::base64::encode(id))},
      {"the DER form", sidecar.sign(signed_message, "der")},
      {"not base64", "not base64!"},
      {"truncated", proof(sidecar, id).substr(0, 40)},
  };
  for (const Case& c : unproven) {
    // An unproven poll is answered, not refused. It learns that the request was approved but gets
    // no token, and the approval stays in place for the next round.
    const auto polled = manager.poll(id, c.proof);
    ASSERT_TRUE(polled) << c.what;
    EXPECT_TRUE(std::holds_alternative<PairPoll::ApprovedUnproven>(polled->value)) << c.what;
  }
  // The approval waited for the key's holder: its poll collects the token.
  const auto polled = manager.poll(id, proof(sidecar, id));
  ASSERT_TRUE(polled);
  const auto* approved = std::get_if<PairPoll::Approved>(&polled->value);
  ASSERT_NE(approved, nullptr);
  EXPECT_TRUE(manager.validate_token(approved->token));
  // Once the token is collected the id is gone for everyone, including those who poll without a
  // proof.
  EXPECT_EQ(manager.poll(id, "").error().message(), "Not found: pairing request not found or expired");

  // A denial and an expiry read without the proof stay for the key's poll;
  // undecided requests answer pending to anyone.
  ASSERT_TRUE(manager.respond(other_id, false));
  EXPECT_TRUE(std::holds_alternative<PairPoll::Denied>(manager.poll(other_id, "")->value));
  // The poll with the proof collects the denial and ends the request, so the one after it finds
  // nothing.
  EXPECT_TRUE(std::holds_alternative<PairPoll::Denied>(manager.poll(other_id, proof(stranger, other_id))->value));
  EXPECT_FALSE(manager.poll(other_id, ""));
  const Sidecar slow(dir.path(), "c");
  const std::string late = pending_id(manager.begin_pair("Zed", "1", slow.pubkey()));
  EXPECT_TRUE(std::holds_alternative<PairPoll::Pending>(manager.poll(late, "")->value));
  clock->advance(120s);
  EXPECT_TRUE(std::holds_alternative<PairPoll::Denied>(manager.poll(late, "")->value));
  // An expiry seen without the proof is not handed over as unanswered yet. The key's own poll
  // below collects the request and queues it, exactly once.
  EXPECT_TRUE(manager.take_expired_unanswered().empty());
  EXPECT_TRUE(std::holds_alternative<PairPoll::Denied>(manager.poll(late, proof(slow, late))->value));
  EXPECT_EQ(manager.take_expired_unanswered().size(), 1u);
}

TEST_F(McpPairingTest, DeniedAndExpiredRequests) {
  const Sidecar a(dir.path(), "a");
  const std::string denied = pending_id(manager.begin_pair("Cursor", "", a.pubkey()));
  const auto answer = manager.respond(denied, false);
  ASSERT_TRUE(answer);
  const auto& d = std::get<PairResponse::Denied>(answer->value);
  EXPECT_EQ(d.client_name, "Cursor");
  EXPECT_EQ(d.pubkey_fingerprint, *core::spki_fingerprint(a.pubkey()));
  // Asking again before the denial was collected opens a second request.
  EXPECT_NE(pending_id(manager.begin_pair("Cursor", "", a.pubkey())), denied);
  EXPECT_TRUE(std::holds_alternative<PairPoll::Denied>(manager.poll(denied, proof(a, denied))->value));

  const Sidecar b(dir.path(), "b");
  const std::string late = pending_id(manager.begin_pair("Zed", "", b.pubkey()));
  clock->advance(30500ms);
  // The second "Cursor" request is still open and listed too, so the loop picks out this one by
  // its id.
  for (const auto& info : manager.pending_requests()) {
    if (info.pairing_id == late) {
      // 30.5 of 120 seconds have passed. The 89.5 left are rounded up to 90.
      EXPECT_EQ(info.expires_in_secs, 90u);
    }
  }
  // Brings the total to 119 seconds, the last whole second at which the request is open. One more
  // reaches 120, where it counts as expired.
  clock->advance(119s - 30500ms);
  EXPECT_TRUE(std::holds_alternative<PairPoll::Pending>(manager.poll(late, proof(b, late))->value));
  clock->advance(1s);
  EXPECT_TRUE(std::holds_alternative<PairPoll::Denied>(manager.poll(late, proof(b, late))->value));
  auto expired = manager.take_expired_unanswered();
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].client_name, "Zed");
  EXPECT_EQ(expired[0].pubkey_fingerprint, *core::spki_fingerprint(b.pubkey()));
  // Taking the list empties it, so an expiry is handed over once.
  EXPECT_TRUE(manager.take_expired_unanswered().empty());
  // The second "Cursor" request expired too; the next sweep queues it once.
  EXPECT_TRUE(manager.pending_requests().empty());
  expired = manager.take_expired_unanswered();
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].client_name, "Cursor");
}

TEST_F(McpPairingTest, RememberedKeysAnswerAChallenge) {
  const Sidecar sidecar(dir.path(), "a");
  const auto [first_token, client_id] = pair(sidecar);

  // The key is known from the pairing above, so no user has to approve it again: the signature
  // over this challenge is enough.
  const std::string challenge = challenge_of(manager.begin_pair("Claude Code", "1.0", sidecar.pubkey()));
  EXPECT_EQ(challenge.size(), 44u);
  const auto verified = manager.verify_challenge(sidecar.pubkey(), sidecar.sign(challenge));
  ASSERT_TRUE(verified) << verified.error().message();
  EXPECT_EQ(verified->client_id, client_id);
  EXPECT_EQ(verified->token.size(), 43u);
  // A client has one valid token at a time; the new one ends the one from the pairing.
  EXPECT_EQ(manager.validate_token(first_token).error().kind(), core::ErrorKind::SessionNotFound);  // replaced
  EXPECT_TRUE(manager.validate_token(verified->token));
  // A challenge works once. Repeating the very signature that was just accepted finds none
  // outstanding.
  EXPECT_EQ(manager.verify_challenge(sidecar.pubkey(), sidecar.sign(challenge)).error().message(),
            "Authentication failed: no outstanding challenge \u2014 call /api/mcp/pair first");

  struct Case {
    const char* name;
    // Receives both challenges of the round, the replaced one and the current one, so that a case
    // can choose which to sign.
    std::function<std::string(const std::string& first, const std::string& second)> signature;
    std::string error;
  };
  const Case cases[] = {
      {"DER form", [&](const std::string&, const std::string& c) { return sidecar.sign(c, "der"); },
       "Authentication failed: challenge signature verification failed"},
      {"over the replaced challenge", [&](const std::string& f, const std::string&) { return sidecar.sign(f); },
       "Authentication failed: challenge signature verification failed"},
      {"not base64", [](const std::string&, const std::string&) { return std::string("%%%"); },
       "Authentication failed: signature is not valid base64"},
  };
  // The second begin_pair replaces the first challenge, which is then worthless even when
  // correctly signed. Both calls are repeated per case, because a failed attempt uses up the
  // current challenge.
  for (const Case& c : cases) {
    const std::string replaced = challenge_of(manager.begin_pair("Claude Code", "1.0", sidecar.pubkey()));
    const std::string current = challenge_of(manager.begin_pair("Claude Code", "1.0", sidecar.pubkey()));
    const auto failed = manager.verify_challenge(sidecar.pubkey(), c.signature(replaced, current));
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().message(), c.error) << c.name;
    // The failure used the challenge up.
    EXPECT_EQ(manager.verify_challenge(sidecar.pubkey(), sidecar.sign(current)).error().message(),
              "Authentication failed: no outstanding challenge \u2014 call /api/mcp/pair first")
        << c.name;
  }

  const std::string slow = challenge_of(manager.begin_pair("Claude Code", "1.0", sidecar.pubkey()));
  // Exactly the challenge's lifetime: at 60 seconds it already counts as expired, and the correct
  // signature no longer helps.
  clock->advance(60s);
  EXPECT_EQ(manager.verify_challenge(sidecar.pubkey(), sidecar.sign(slow)).error().message(),
            "Authentication failed: challenge expired \u2014 call /api/mcp/pair again");
  const Sidecar stranger(dir.path(), "s");
  // A key that was never paired is refused for being unknown, whatever it signed.
  EXPECT_EQ(manager.verify_challenge(stranger.pubkey(), stranger.sign(slow)).error().message(),
            "Authentication failed: unknown client public key");

  // Without remembering, a known key asks again and keeps its identity.
  core::McpSettings settings = manager.settings();
  // With this off, begin_pair opens a pending request for a known key instead of sending a
  // challenge.
  settings.remember_paired_clients = false;
  manager.set_settings(settings);
  const std::string id = pending_id(manager.begin_pair("Claude Code 2", "2.0", sidecar.pubkey()));
  const auto reapproved = manager.respond(id, true);
  ASSERT_TRUE(reapproved);
  const auto& client = std::get<PairResponse::Approved>(reapproved->value).client;
  // Approval finds the client by its key: the id stays, the name is updated, and the list still
  // has one entry.
  EXPECT_EQ(client.client_id, client_id);
  EXPECT_EQ(client.name, "Claude Code 2");
  EXPECT_EQ(manager.paired_clients().size(), 1u);
}

TEST_F(McpPairingTest, TokensSlideAndExpire) {
  const Sidecar sidecar(dir.path(), "a");
  const auto [token, client_id] = pair(sidecar);
  // Five steps of 899 seconds make 4495, far beyond 900. The token lives through them because each
  // validation restarts its idle time.
  for (int i = 0; i < 5; ++i) {
    clock->advance(899s);
    ASSERT_TRUE(manager.validate_token(token)) << i;
  }
  // Idle for exactly 900 seconds, which is already too long.
  clock->advance(900s);
  EXPECT_EQ(manager.validate_token(token).error().kind(), core::ErrorKind::SessionNotFound);
  // Issues a token for a known client without another pairing. It does not bring the expired one
  // back.
  const std::string fresh = manager.mint_token(client_id);
  EXPECT_EQ(manager.validate_token(token).error().kind(), core::ErrorKind::SessionNotFound);
  // One character short of the full 43. The attempt fails and leaves the real token valid, as the
  // next line shows.
  EXPECT_EQ(manager.validate_token(fresh.substr(0, 42)).error().kind(), core::ErrorKind::SessionNotFound);
  EXPECT_TRUE(manager.validate_token(fresh));

  core::McpSettings off = manager.settings();
  off.enabled = false;
  manager.set_settings(off);
  // The answer names the setting and not the session, although this token was valid until MCP was
  // switched off.
  EXPECT_EQ(manager.validate_token(fresh).error().message(), "Authentication failed: MCP access is disabled");
}

// The clients list shows when a client last called, not when it paired.
TEST_F(McpPairingTest, EachTokenUseMovesLastSeen) {
  const Sidecar sidecar(dir.path(), "a");
  const auto [token, client_id] = pair(sidecar);
  // Asks the manager again at each call, since a copy of the client would keep the old time.
  const auto last_seen = [&] { return manager.client(client_id).value().last_seen; };
  const std::string paired = last_seen();
  ASSERT_TRUE(manager.validate_token(token));
  const std::string called = last_seen();
  // These are texts, so "greater" means later only while they share one format and offset. The
  // creation time must not move along, which the next line checks.
  EXPECT_GT(called, paired);
  EXPECT_EQ(manager.client(client_id)->created, paired);
  // A refused token is no sighting.
  EXPECT_FALSE(manager.validate_token(token.substr(1)));
  EXPECT_EQ(last_seen(), called);
}

TEST_F(McpPairingTest, RevocationSticks) {
  const Sidecar a(dir.path(), "a");
  const auto [token, client_id] = pair(a);
  const auto revoked = manager.revoke(client_id);
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->revoked);
  EXPECT_TRUE(manager.revoke(client_id));  // again, the same way
  EXPECT_EQ(manager.revoke("nope").error().message(), "Not found: MCP client 'nope'");
  EXPECT_EQ(manager.validate_token(token).error().kind(), core::ErrorKind::SessionNotFound);
  // The revoked key cannot start over: begin_pair refuses it instead of opening a new request.
  EXPECT_EQ(manager.begin_pair("Claude", "1", a.pubkey()).error().kind(), core::ErrorKind::McpClientRevoked);
  ASSERT_EQ(manager.paired_clients().size(), 1u);
  // Revocation marks the client and keeps it in the list; that mark is what the refusal above
  // rests on.
  EXPECT_TRUE(manager.paired_clients()[0].revoked);

  // Approving a request of a key revoked meanwhile leaves it undecided.
  const Sidecar b(dir.path(), "b");
  core::McpSettings settings = manager.settings();
  // Lets a paired key open another undecided request, which is needed to revoke the client while
  // that request waits.
  settings.remember_paired_clients = false;
  manager.set_settings(settings);
  const auto [b_token, b_id] = pair(b);
  const std::string again = pending_id(manager.begin_pair("B", "1", b.pubkey()));
  ASSERT_TRUE(manager.revoke(b_id));
  EXPECT_EQ(manager.respond(again, true).error().kind(), core::ErrorKind::McpClientRevoked);
  // The refused approval changed nothing, so the request stays pending and then runs out after its
  // 120 seconds like one nobody answered.
  EXPECT_TRUE(std::holds_alternative<PairPoll::Pending>(manager.poll(again, proof(b, again))->value));
  clock->advance(120s);
  EXPECT_TRUE(std::holds_alternative<PairPoll::Denied>(manager.poll(again, proof(b, again))->value));
  EXPECT_EQ(manager.take_expired_unanswered().size(), 1u);

  // Approved, then revoked before the poll: the poll still hands out a token,
  // which the first validation refuses and removes.
  const Sidecar c(dir.path(), "c");
  const std::string approved = pending_id(manager.begin_pair("C", "1", c.pubkey()));
  const auto answer = manager.respond(approved, true);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(manager.revoke(std::get<PairResponse::Approved>(answer->value).client.client_id));
  const auto polled = manager.poll(approved, proof(c, approved));
  ASSERT_TRUE(polled);
  const std::string c_token = std::get<PairPoll::Approved>(polled->value).token;
  EXPECT_EQ(manager.validate_token(c_token).error().kind(), core::ErrorKind::McpClientRevoked);
  // The first refusal removed the token, so the second no longer finds it and the kind of error
  // changes.
  EXPECT_EQ(manager.validate_token(c_token).error().kind(), core::ErrorKind::SessionNotFound);

  // Lists newly revoked clients only: a, b and c were all revoked above, so nothing is left to
  // report.
  EXPECT_TRUE(manager.revoke_all().empty());
}

TEST_F(McpPairingTest, SwitchingMcpOffDropsLiveState) {
  const Sidecar a(dir.path(), "a"), b(dir.path(), "b"), c(dir.path(), "c");
  // Sets up the three kinds of live state: a token for a, an outstanding challenge for a, and a
  // pending request for b.
  const auto [token, client_id] = pair(a);
  challenge_of(manager.begin_pair("A", "1", a.pubkey()));
  pending_id(manager.begin_pair("B", "1", b.pubkey()));

  core::McpSettings on = manager.settings();
  // Changes a setting that has nothing to do with access; saving it must not end sessions.
  on.default_rows = 20;
  manager.set_settings(on);  // stays on: nothing dropped
  EXPECT_TRUE(manager.validate_token(token));
  EXPECT_EQ(manager.pending_requests().size(), 1u);

  core::McpSettings off = on;
  off.enabled = false;
  manager.set_settings(off);
  // Back on before the checks. While off, the token would be refused because MCP is disabled,
  // which would not show whether it had been dropped.
  manager.set_settings(on);
  EXPECT_EQ(manager.validate_token(token).error().kind(), core::ErrorKind::SessionNotFound);
  EXPECT_TRUE(manager.pending_requests().empty());
  // What is signed does not matter, as no challenge is left to check it against. The message also
  // shows that the pairing itself survived, because a forgotten key would be reported as unknown.
  EXPECT_EQ(manager.verify_challenge(a.pubkey(), a.sign(core::base64::encode(std::string(32, 'x')))).error().message(),
            "Authentication failed: no outstanding challenge \u2014 call /api/mcp/pair first");

  pending_id(manager.begin_pair("C", "1", c.pubkey()));
  manager.set_settings(off);
  manager.set_settings(off);  // stays off: nothing further to drop, nothing fails
  EXPECT_TRUE(manager.pending_requests().empty());
}

TEST_F(McpPairingTest, OverlappingRequestsStopAtEight) {
  std::vector<std::string> keys;
  // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  for (int i = 0; i < 32; ++i) keys.push_back(Sidecar(dir.path(), "k" + std::to_string(i)).pubkey());
#pragma GCC diagnostic pop
  std::atomic<int> limited = 0;
  std::atomic<int> started = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i) {
    // i is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and outlives them, as they are joined below.
    threads.emplace_back([&, i] {
      const auto start = manager.begin_pair("Agent", "1", keys[i]);
      if (start)
        ++started;
      else if (start.error().kind() == core::ErrorKind::RateLimited)
        ++limited;
    });
  }
  for (auto& t : threads) t.join();
  // With 32 different keys, 8 get a request and 24 are rate limited. An error of another kind
  // would be counted in neither, so the two numbers also rule that out.
  EXPECT_EQ(started.load(), 8);
  EXPECT_EQ(limited.load(), 24);
  const auto pending = manager.pending_requests();
  ASSERT_EQ(pending.size(), 8u);
  // The key of an undecided request still gets its old id.
  std::string holder;
  // All eight places are taken, so a key without a request is limited again. The first key that
  // succeeds must be one that already holds a place.
  for (const auto& key : keys) {
    const auto again = manager.begin_pair("Agent", "1", key);
    if (again) {
      holder = std::get<PairStart::Pending>(again->value).pairing_id;
      break;
    }
  }
  // The id must be among the eight listed before, which shows that the retry opened nothing new.
  EXPECT_NE(std::find_if(pending.begin(), pending.end(), [&](const auto& p) { return p.pairing_id == holder; }),
            pending.end());
}

}  // namespace
}  // namespace zevrindb::auth
