// One statement on several connections of the caller's group: each target
// resolved within the group and run through execute_query, all at once.

#include <chrono>
#include <optional>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include "lib/engine_state.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/query_execution.hpp"
#include "zevrindb/sdk/teardown.hpp"
#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace asio = boost::asio;

// Keeps the first of each repeated id in the order of the request: a, b, a gives a, b.
std::vector<std::string> QueryExecution::broadcast_targets(std::span<const std::string> connection_ids) {
  std::vector<std::string> targets;
  // The views point into the caller's strings, not into `targets`, whose growth may move short
  // strings and leave views dangling.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : connection_ids) {
    if (seen.insert(id).second) targets.push_back(id);
  }
  return targets;
}

// Parameters are taken by value because the coroutine starts only later, when the group launches
// it. A failed target or statement becomes the entry's result, so the other members are not
// disturbed.
asio::awaitable<core::BroadcastQueryResult> QueryExecution::broadcast_member(std::string caller_token,
                                                                             std::string connection_id,
                                                                             std::string statement) {
  const auto started = s_.clock->now();
  // The error is a placeholder that both branches below replace.
  core::BroadcastQueryResult outcome{connection_id, std::unexpected(core::errors::SessionNotFound{})};
  // Resolved again, since the connection may have left the group after broadcast_query looked at
  // it.
  std::expected<std::string, core::ZevrinDbError> target =
      db_.connection_groups().resolve_connection(caller_token, connection_id);
  if (target) {
    auto running = execute_query(std::move(*target), std::move(statement));
    outcome.result = co_await std::move(running);
  } else {
    outcome.result = std::unexpected(std::move(target.error()));
  }
  // Counts the resolving and the waits for the session as well as the statement itself. Parts of a
  // millisecond are cut off: 1.9 ms is reported as 1.
  outcome.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(s_.clock->now() - started).count());
  co_return outcome;
}

asio::awaitable<std::vector<core::BroadcastQueryResult>> QueryExecution::broadcast_fan_out(
    std::string caller_token, std::vector<std::string> targets, std::string statement) {
  // With no targets there is nothing to wait for, so no group is made.
  if (targets.empty()) co_return std::vector<core::BroadcastQueryResult>{};
  const auto executor = co_await asio::this_coro::executor;
  using Member = decltype(asio::co_spawn(executor, broadcast_member({}, {}, {}), asio::deferred));
  std::vector<Member> members;
  members.reserve(targets.size());
  for (const std::string& target : targets) {
    // With deferred, co_spawn only prepares the operation; the members start together at
    // async_wait. Each gets its own copies of the token and the statement.
    members.push_back(asio::co_spawn(executor, broadcast_member(caller_token, target, statement), asio::deferred));
  }
  // Every member runs to its end (one failing target fails only its own
  // entry); the group forwards a cancellation of this request to each one.
  auto group = asio::experimental::make_parallel_group(std::move(members));
  auto [order, failures, results] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  // A failed statement is not among these, being an ordinary entry in the results. An exception is
  // rethrown only after all members have ended, the first in target order, and the results are
  // then given up.
  for (std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  co_return std::move(results);  // indexed by target, whatever order they finished in
}

// All checks come before the fan-out, so a request refused for its size or for mixed kinds has run
// its statement nowhere.
QueryExecution::Result<std::vector<core::BroadcastQueryResult>> QueryExecution::broadcast_query(
    std::string caller_token, core::BroadcastQueryRequest request) {
  std::vector<std::string> targets = broadcast_targets(request.connection_ids);
  // Counted after repeats are removed: an id sent twice uses one place.
  if (targets.size() > QueryExecution::kBroadcastMaxTargets) {
    co_return std::unexpected(
        core::ZevrinDbError::query(fmt::format("Broadcast is limited to {} connections per request (requested {})",
                                               QueryExecution::kBroadcastMaxTargets, targets.size())));
  }
  // Targets that cannot be resolved or described are left to fail on their own.
  std::optional<std::pair<std::string, std::string>> reference;  // identifier, kind
  // The records are read one after another, and the first target that can be described sets the
  // kind the later ones must match.
  for (const std::string& id : targets) {
    std::expected<std::string, core::ZevrinDbError> token =
        db_.connection_groups().resolve_connection(caller_token, id);
    if (!token) continue;
    auto looking_up = db_.teardown().get_session(std::move(*token));
    std::expected<core::json::JsonValue, core::ZevrinDbError> record = co_await std::move(looking_up);
    if (!record) continue;
    const core::json::JsonValue* type = record->is_object() ? record->as_object().find("database_type") : nullptr;
    // A record without a text database_type gets an empty kind, which is compared like the others:
    // two such targets match, but one beside a named kind is refused.
    std::string kind = type != nullptr && type->is_string() ? type->as_string() : std::string();
    if (!reference) {
      reference.emplace(id, std::move(kind));
    } else if (kind != reference->second) {
      co_return std::unexpected(core::ZevrinDbError::query(
          fmt::format("Broadcast targets must share one database type: connection '{}' is {} but '{}' is {}",
                      reference->first, reference->second, id, kind)));
    }
  }
  auto fanning_out = broadcast_fan_out(std::move(caller_token), std::move(targets), std::move(request.sql));
  co_return co_await std::move(fanning_out);
}

}  // namespace zevrindb::sdk
