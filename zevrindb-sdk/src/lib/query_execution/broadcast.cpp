// One statement on several connections of the caller's group: each target
// resolved within the group and run through execute_query, all at once.

#include <chrono>
#include <unordered_set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zevrindb/sdk/zevrindb.hpp"

namespace zevrindb::sdk {

namespace asio = boost::asio;

std::vector<std::string> ZevrinDb::broadcast_targets(std::span<const std::string> connection_ids) {
  std::vector<std::string> targets;
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : connection_ids) {
    if (seen.insert(id).second) targets.push_back(id);
  }
  return targets;
}

asio::awaitable<core::BroadcastQueryResult> ZevrinDb::broadcast_member(std::string caller_token,
                                                                      std::string connection_id,
                                                                      std::string statement) {
  const auto started = std::chrono::steady_clock::now();
  core::BroadcastQueryResult outcome{connection_id, std::unexpected(core::errors::SessionNotFound{})};
  std::expected<std::string, core::ZevrinDbError> target = resolve_connection(caller_token, connection_id);
  if (target) {
    auto running = execute_query(std::move(*target), std::move(statement));
    outcome.result = co_await std::move(running);
  } else {
    outcome.result = std::unexpected(std::move(target.error()));
  }
  outcome.duration_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  co_return outcome;
}

asio::awaitable<std::vector<core::BroadcastQueryResult>> ZevrinDb::broadcast_fan_out(
    std::string caller_token, std::vector<std::string> targets, std::string statement) {
  if (targets.empty()) co_return std::vector<core::BroadcastQueryResult>{};
  const auto executor = co_await asio::this_coro::executor;
  using Member = decltype(asio::co_spawn(executor, broadcast_member({}, {}, {}), asio::deferred));
  std::vector<Member> members;
  members.reserve(targets.size());
  for (const std::string& target : targets) {
    members.push_back(asio::co_spawn(executor, broadcast_member(caller_token, target, statement), asio::deferred));
  }
  // Every member runs to its end (one failing target fails only its own
  // entry); the group forwards a cancellation of this request to each one.
  auto group = asio::experimental::make_parallel_group(std::move(members));
  auto [order, failures, results] =
      co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  co_return std::move(results);  // indexed by target, whatever order they finished in
}

}  // namespace zevrindb::sdk
