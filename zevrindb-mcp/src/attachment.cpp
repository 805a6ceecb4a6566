// Attaching to the running desktop program and pairing with it.
#include <unistd.h>

#include <thread>

#include <openssl/crypto.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_exchange.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/channel.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/mcp_fingerprint.hpp"
#include "zevrindb/core/mcp_pairing_proof.hpp"
#include "zevrindb/mcp/server.hpp"

namespace zevrindb::mcp {
namespace {

namespace log = core::logging;
namespace asio = boost::asio;
constexpr std::string_view kTarget = "zevrindb_mcp::server";

using LoadResult = std::expected<PairingIdentity, McpFailure>;

// Standard error is the one place an MCP client shows its user; the lines go
// out whole, beside the log.
void tell_user(std::string text) {
  // One write may take just part of the text, so the loop goes on from the byte after the last one
  // written. An error or a zero result drops the rest, since no caller waits on this message.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t put = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

// The text member `name` of an answer, or none.
std::optional<std::string> text_member(const nlohmann::json& answer, const char* name) {
  // A member of another type counts as missing, so callers test one optional instead of catching a
  // type error from the JSON library.
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find(name);
  if (it == answer.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The token as a secret; the plain copies it came in are wiped.
core::SecretString take_secret(nlohmann::json& answer, std::string& token) {
  core::SecretString secret(token);
  OPENSSL_cleanse(token.data(), token.size());
  // `get_ref` throws unless the member is a string. The callers have already read "token" through
  // text_member, which proves that it is one.
  auto& held = answer["token"].get_ref<std::string&>();
  OPENSSL_cleanse(held.data(), held.size());
  return secret;
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

// Waits `delay`, in short steps so that a cancelled call stops soon.
asio::awaitable<bool> sleep_unless_cancelled(std::chrono::milliseconds delay, const RequestContext& context) {
  constexpr std::chrono::milliseconds kStep{100};
  const auto end = std::chrono::steady_clock::now() + delay;
  while (!context.cancelled()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The cast rounds down, so less than one millisecond left counts as done. A delay of 250 ms
    // sleeps about 100, 100 and 50 ms; a delay of zero returns true at once unless the call is
    // already cancelled, which is tested first.
    if (left <= std::chrono::milliseconds::zero()) co_return true;
    auto waiting = sleep_for(std::min(left, kStep));
    co_await std::move(waiting);
  }
  co_return false;
}

void send_progress(const RequestContext& context, std::uint64_t step, const std::string& fingerprint,
                   std::string_view version) {
  // Progress can be reported just to a request that brought a progress token; without one there is
  // nothing for the client to match the notice to.
  if (context.progress_token.is_null() || !context.notify) return;
  nlohmann::json params = {{"progressToken", context.progress_token}, {"progress", step}};
  // The number alone goes to protocol versions without a message member, so the fingerprint
  // reaches the user here only on versions that have it.
  if (version_has_progress_messages(version)) {
    params["message"] = "waiting for the user to approve this client in ZevrinDB (fingerprint " + fingerprint + ")";
  }
  context.notify({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(params)}});
}

// Uses the same text as an exchange stopped by its abort signal, so a cancelled wait and a
// cancelled request read alike to the client.
McpFailure cancelled() { return McpFailure::error(std::string(detail::kAbortedText)); }

}  // namespace

// Drops whatever belongs to one running instance. The generation goes up rather than back to zero,
// so an Attachment handed out earlier carries a number that no longer matches. Takes no lock
// itself; ensure_attached calls it while holding `attach_mutex_`.
void Attached::clear() {
  client.reset();
  instance.reset();
  token.reset();
  keychain.reset();
  pending.reset();
  ++generation;
}

// Loads the signing key once and then serves it from `identity_slot_`. The lock is held across the
// load, so calls that arrive meanwhile wait and find the slot filled instead of opening a second
// keychain prompt. A failed load leaves the slot empty, and the next call tries again.
asio::awaitable<std::expected<std::shared_ptr<const PairingIdentity>, McpFailure>> ZevrinDbMcp::pairing_identity(
    const ClientIdentity& identity, std::optional<std::string> keychain) {
  auto locking = identity_mutex_.lock();
  const auto guard = co_await std::move(locking);
  if (!identity_slot_) {
    // The store is made once and kept even if the load after it fails, so `keychain` has a say
    // just in the call that makes it.
    if (!key_store_ && key_store_factory_) {
      auto made = key_store_factory_(keychain);
      if (!made) co_return std::unexpected(std::move(made.error()));
      key_store_ = std::move(*made);
    }
    if (!key_store_) co_return std::unexpected(McpFailure::error("OS keychain unavailable: no key store"));
    // The keychain blocks, and may wait on an unlock prompt: a thread of its
    // own, never a worker of the run time.
    auto [sender, receiver] = core::make_channel<LoadResult>(1);
    // The thread is detached and may outlive this coroutine, so it works on its own copies of the
    // store, the identity and the sender. The channel has room for the one result, so sending it
    // needs no receiver that is already waiting.
    std::thread([store = key_store_, client = identity, sender = std::move(sender)]() mutable {
      try {
        (void)sender.try_send(PairingIdentity::load_or_generate(*store, client));
      } catch (const std::exception& error) {
        // An exception that left the thread function would end the whole process. It is logged
        // here instead, and no result is sent.
        log::error(kTarget, "keychain worker failed", {log::field("error", error.what())});
      }
    }).detach();
    auto receiving = receiver.receive();
    auto loaded = co_await std::move(receiving);
    // Two layers of failure: the outer one means that no result came through the channel, the
    // inner one is the error of the load itself and is passed on unchanged.
    if (!loaded) co_return std::unexpected(McpFailure::error("keychain worker failed"));
    if (!*loaded) co_return std::unexpected(std::move(loaded->error()));
    identity_slot_ =
        IdentitySlot{pairing_account(identity), std::make_shared<const PairingIdentity>(std::move(**loaded))};
    (void)fill_pairing_account(identity_slot_->account);
  }
  // The slot serves one account for the life of the session. Without this test a client that
  // changed its name midway would be handed the key made for the earlier one.
  if (identity_slot_->account != pairing_account(identity)) {
    co_return std::unexpected(McpFailure::client_unidentified("the client identity changed mid-session"));
  }
  co_return identity_slot_->identity;
}

// Brings the connection to the point where requests can be sent: check the client, confirm or find
// the instance, then reuse the token or pair for one. State in `attached_` is filled step by step,
// so a call that fails late leaves the earlier steps done for the next call.
asio::awaitable<std::expected<Attachment, McpFailure>> ZevrinDbMcp::ensure_attached(const ClientIdentity& identity,
                                                                                    const RequestContext& context) {
  if (auto same = check_same_client(identity); !same) co_return std::unexpected(std::move(same.error()));
  // Held until the function returns, also while the user is being asked. Parallel calls therefore
  // queue behind one pairing and then find its token, rather than opening several approval
  // requests.
  auto locking = attach_mutex_.lock();
  const auto guard = co_await std::move(locking);

  if (attached_.client) {
    // Rereading the file is enough to notice a restart; the health probe is left to a new
    // attachment. If the file cannot be read the call fails, but the present attachment stays as
    // it is.
    const auto hint = discovery_.read_hint();
    if (!hint) co_return std::unexpected(hint.error());
    if (!attached_.instance || *attached_.instance != hint->instance_id) {
      log::info(kTarget, "discovery file names a new instance \u2014 re-attaching");
      attached_.clear();
    }
  }
  if (!attached_.client) {
    // Nothing in `attached_` is set until the endpoint has been validated, so a failure here
    // leaves no client behind and the next call probes again.
    auto validating = discovery_.validated_endpoint();
    auto endpoint = co_await std::move(validating);
    if (!endpoint) co_return std::unexpected(std::move(endpoint.error()));
    attached_.client.emplace(endpoint->base_url);
    attached_.instance = endpoint->instance_id;
    attached_.keychain = endpoint->keychain;
    attached_.pending.reset();
    attached_.token.reset();
    // The generation moves at each change of state: starting from 5, a restart gives 6 in clear(),
    // 7 here and 8 once the new token is stored.
    ++attached_.generation;
  }
  const ZevrinClient client(attached_.client->base_url());
  if (attached_.token) co_return Attachment{client, *attached_.token, attached_.generation};

  auto loading = pairing_identity(identity, attached_.keychain);
  auto key = co_await std::move(loading);
  if (!key) co_return std::unexpected(std::move(key.error()));
  // `attached_.pending` goes in by reference. A request still awaiting approval is stored there
  // and survives the failed result, so the next tool call resumes it instead of asking the user
  // again.
  auto pairing = pair(client, identity, **key, timing_, attached_.pending, context);
  auto token = co_await std::move(pairing);
  if (!token) co_return std::unexpected(std::move(token.error()));
  attached_.token = *token;
  ++attached_.generation;
  co_return Attachment{client, std::move(*token), attached_.generation};
}

namespace {

// Polls the pending request until the user answers, the pairing's deadline
// passes (denied), or this call has waited `answer_within` (pending, kept for
// the next call).
asio::awaitable<std::expected<core::SecretString, McpFailure>> await_approval(
    const ZevrinClient& client, const PairingIdentity& key, const PairingTiming& timing,
    std::optional<PendingApproval>& pending, const RequestContext& context, bool poll_first) {
  // `answer_by` limits this call, `deadline` the pairing as a whole, counted from its start.
  // Resuming does not extend the latter: with a deadline of 120 s, a call that resumes after 100 s
  // has 20 s left, however long `answer_within` is.
  const auto answer_by = std::chrono::steady_clock::now() + timing.answer_within;
  const auto deadline = pending->started + timing.deadline;
  // One path segment whatever the answer held, so it cannot name another route.
  const std::string poll_path = "/api/mcp/pair/" + detail::form_encode(pending->pairing_id);
  // The desktop program hands the token only to a poll signed by this key.
  auto proof = key.sign_challenge(core::base64::encode(core::pairing_poll_message(pending->pairing_id)));
  // The signed message depends on the pairing id alone, so one signature made before the loop
  // serves for all its polls.
  if (!proof) co_return std::unexpected(std::move(proof.error()));
  const std::vector<std::string> proof_header{std::string(core::kPairingProofHeader) + ": " + *proof};
  std::uint64_t step = 0;
  for (bool first = true;; first = false) {
    // A resumed request is polled at once, because the user may have answered between two calls. A
    // new one sleeps first.
    if (!(first && poll_first)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(answer_by - std::chrono::steady_clock::now());
      // The sleep is cut to the time left, so the last poll falls at about `answer_by`: with an
      // interval of 2000 ms and 700 ms left it sleeps 700. The lower bound of zero covers a poll
      // that overran the limit.
      auto sleeping = sleep_unless_cancelled(
          std::min(timing.poll_interval, std::max(left, std::chrono::milliseconds::zero())), context);
      // `pending` is kept on cancellation, so a later call can still collect the approval.
      if (!co_await std::move(sleeping)) co_return std::unexpected(cancelled());
    }
    auto polling = client.get_with_headers(poll_path, proof_header);
    auto polled = co_await std::move(polling);
    if (!polled) {
      pending.reset();
      co_return std::unexpected(std::move(polled.error()));
    }
    const auto poll_status = text_member(*polled, "status");
    // Tested before the deadline, so an approval that arrives in the last poll counts even if time
    // has run out meanwhile.
    if (poll_status == "approved") {
      pending.reset();
      auto token = text_member(*polled, "token");
      if (!token) co_return std::unexpected(McpFailure::error("approval response missing token"));
      co_return take_secret(*polled, *token);
    }
    // A missing or unknown status ends the pairing like a refusal; nothing but "pending" keeps the
    // loop going.
    if (poll_status != "pending" || std::chrono::steady_clock::now() >= deadline) {
      pending.reset();
      co_return std::unexpected(McpFailure(FailureKind::PairingDenied));
    }
    if (std::chrono::steady_clock::now() >= answer_by) {
      co_return std::unexpected(McpFailure::pairing_pending(pending->fingerprint));
    }
    send_progress(context, ++step, pending->fingerprint, context.protocol_version);
  }
}

}  // namespace

// Obtains a token in one of three ways: by resuming a stored request, by answering a challenge, or
// by waiting for the user's approval. It leaves `pending` set just when a later call can go on
// with it.
asio::awaitable<std::expected<core::SecretString, McpFailure>> pair(
    const ZevrinClient& client, const ClientIdentity& identity, const PairingIdentity& key, const PairingTiming& timing,
    std::optional<PendingApproval>& pending, const RequestContext& context) {
  // A request the desktop program has forgotten by now (it keeps one for two
  // minutes) is asked anew instead of being reported as MCP being off.
  if (pending && std::chrono::steady_clock::now() >= pending->started + timing.deadline) pending.reset();
  if (pending) {
    auto waiting = await_approval(client, key, timing, pending, context, /*poll_first=*/true);
    auto resumed = co_await std::move(waiting);
    // The one failure that leads to a new request is the one map_error gives for a 404, here
    // meaning that the pairing id is no longer known. Success and other failures go back to the
    // caller.
    if (resumed || resumed.error().kind() != FailureKind::McpDisabledOrUnavailable) co_return resumed;
    pending.reset();
  }
  const nlohmann::json request = {
      {"client_name", identity.name}, {"client_version", identity.version}, {"pubkey", key.public_key()}};
  auto asking = client.request("POST", "/api/mcp/pair", std::nullopt, request);
  const auto answer = co_await std::move(asking);
  if (!answer) co_return std::unexpected(answer.error());
  const auto status = text_member(*answer, "status");

  // This way needs no wait for the user: signing the challenge proves possession of the key, and
  // the token comes back in the same call.
  if (status == "challenge") {
    const auto challenge = text_member(*answer, "challenge");
    if (!challenge) co_return std::unexpected(McpFailure::error("pair response missing challenge"));
    auto signature = key.sign_challenge(*challenge);
    if (!signature) co_return std::unexpected(std::move(signature.error()));
    auto verifying = client.request("POST", "/api/mcp/pair/verify", std::nullopt,
                                    nlohmann::json{{"pubkey", key.public_key()}, {"signature", *signature}});
    auto verified = co_await std::move(verifying);
    if (!verified) co_return std::unexpected(std::move(verified.error()));
    auto token = text_member(*verified, "token");
    if (!token) co_return std::unexpected(McpFailure::error("verify response missing token"));
    co_return take_secret(*verified, *token);
  }

  if (status == "pending") {
    const auto pairing_id = text_member(*answer, "pairing_id");
    if (!pairing_id) co_return std::unexpected(McpFailure::error("pair response missing pairing_id"));
    // Computed here from the client's own key, not taken from the answer, so comparing it with the
    // dialog really compares two sources. If it cannot be computed, no message is written and
    // pairing goes on.
    const auto fingerprint = core::spki_fingerprint(key.public_key());
    if (fingerprint) {
      tell_user("ZevrinDB pairing fingerprint: " + *fingerprint +
                "\nCompare it with the fingerprint shown in the ZevrinDB approval dialog before approving.\n");
    }
    log::info(kTarget, "pairing pending \u2014 approve this client in the ZevrinDB desktop app");
    // Must be set before the wait, since await_approval reads the id and the start time from it
    // without testing that it is there.
    pending = PendingApproval{*pairing_id, fingerprint.value_or(""), std::chrono::steady_clock::now()};
    auto waiting = await_approval(client, key, timing, pending, context, /*poll_first=*/false);
    co_return co_await std::move(waiting);
  }
  co_return std::unexpected(McpFailure::error("unrecognized pair response"));
}

// Turns a planned request into one exchange. Just the read has a query and just the write has a
// body; all three pass on the abort signal, so a cancelled call can stop the transfer.
asio::awaitable<std::expected<core::json::JsonValue, McpFailure>> ZevrinDbMcp::run_once(
    const ZevrinClient& client, const core::SecretString& token, const PlannedRequest& request,
    std::shared_ptr<detail::AbortSignal> abort) {
  if (const auto* read = std::get_if<ReadRequest>(&request)) {
    auto call = client.request_exact("GET", read->path, read->query, token, std::nullopt, abort);
    co_return co_await std::move(call);
  }
  if (const auto* write = std::get_if<WriteRequest>(&request)) {
    auto call = client.request_exact("POST", write->path, {}, token, write->body, abort);
    co_return co_await std::move(call);
  }
  // The two kinds above have returned, so this must be the delete. A further kind added to the
  // variant would make `std::get` throw here.
  const auto& remove = std::get<DeleteRequest>(request);
  auto call = client.request_exact("DELETE", remove.path, {}, token, std::nullopt, abort);
  co_return co_await std::move(call);
}

}  // namespace zevrindb::mcp
