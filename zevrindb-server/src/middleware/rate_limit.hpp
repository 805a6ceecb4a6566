#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/layer.hpp"
#include "zevrindb/core/clock.hpp"
#include "zevrindb/server/state.hpp"

namespace zevrindb::server {

// A sliding-window log of admitted requests per key: at most `max` requests
// of one key within any `window`. A refused request records nothing, so
// refusals never extend a refusal.
//
// Keys are spread over shards, each with its own lock: checking one key is
// still one atomic check-and-record, and keys of different clients rarely
// wait on each other. Keys whose requests all lie a window back are swept,
// at most once a window and only while many keys are held, so memory follows
// the clients that are active; a swept key decides exactly as a kept one.
class RateLimiter {
 public:
  RateLimiter(std::uint64_t max, std::uint64_t window_secs,
              std::shared_ptr<const core::Clock> clock = core::system_clock());

  // True (and recorded) when admitted. Callable from any thread.
  bool check(std::string_view key);
  // The same, and for a refusal the whole seconds until the key's oldest
  // admitted request leaves the window (at least 1).
  struct Admission {
    bool admitted = false;
    std::uint64_t retry_after_secs = 0;
  };
  Admission admit(std::string_view key);

  std::uint64_t max() const noexcept { return max_; }
  std::uint64_t window_secs() const noexcept { return window_secs_; }
  // Keys currently held.
  std::size_t key_count() const noexcept { return key_count_.load(std::memory_order_relaxed); }

  // Past this many keys, keys idle for a window are swept.
  static constexpr std::size_t kSweepAbove = 4096;

 private:
  using Instants = std::vector<std::chrono::nanoseconds>;  // oldest first
  struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<std::string, Instants> keys;
  };
  static constexpr std::size_t kShards = 16;

  bool expired(std::chrono::nanoseconds instant, std::chrono::nanoseconds now) const noexcept;
  void sweep_if_due(std::chrono::nanoseconds now);

  std::uint64_t max_;
  std::uint64_t window_secs_;
  std::shared_ptr<const core::Clock> clock_;
  std::array<Shard, kShards> shards_;
  std::atomic<std::size_t> key_count_{0};
  std::atomic<std::chrono::nanoseconds::rep> next_sweep_{0};
};

// An unsigned 64-bit decimal: an optional "+", then ASCII digits only. None
// for anything else (spaces, "-", overflow), so callers fall back silently.
std::optional<std::uint64_t> parse_u64_setting(std::optional<std::string_view> text);

struct RateLimiters {
  std::shared_ptr<RateLimiter> connect;
  std::shared_ptr<RateLimiter> pairing;
  std::shared_ptr<RateLimiter> pairing_key;
  std::shared_ptr<RateLimiter> app_session;
  std::shared_ptr<RateLimiter> mcp;
  std::shared_ptr<RateLimiter> general;
};

// The limiters from their ZEVRINDB_*_RATE_LIMIT_* variables, in start-up order.
RateLimiters build_rate_limiters(bool standalone);
// Builds the limiters the state lacks, so no layer runs unlimited by omission.
void fill_missing_rate_limiters(AppState& state);

// 429 RATE_LIMITED, with nothing but the JSON content type.
Response rate_limited_response();
// 429 RATE_LIMITED naming what was limited (`what`, e.g. "pairing requests
// from this address") and when to retry, also as Retry-After.
Response rate_limited_response(std::string_view what, const RateLimiter& limiter, std::uint64_t retry_after_secs);

// Proxies whose "x-forwarded-for" is believed in server mode
// (ZEVRINDB_TRUSTED_PROXIES: comma-separated IP addresses).
class TrustedProxies {
 public:
  TrustedProxies() = default;
  // The valid addresses, and the rejected entries (trimmed) to be logged.
  static std::pair<TrustedProxies, std::vector<std::string>> parse(std::optional<std::string_view> value);

  bool contains(std::string_view address) const;
  bool empty() const noexcept { return addresses_.empty(); }

 private:
  std::vector<std::string> addresses_;  // canonical text
};

// Whose budget a request counts against. The peer's address, except in server
// mode when a trusted proxy forwarded the request: then the right-most
// "x-forwarded-for" entry that is not itself a trusted proxy.
std::string client_key(const Request& request, bool standalone, const TrustedProxies& trusted);

// The pairing limiters are charged by the pairing routes, which read the
// request's key: a paired client's requests count against its key alone.
struct PublicRateLimiters {
  std::shared_ptr<RateLimiter> connect;
  std::shared_ptr<RateLimiter> app_session;
  bool standalone = false;
  TrustedProxies trusted_proxies;
};

// Limits connect, sign-in and app-session paths per client.
class RateLimitPublicLayer final : public Layer {
 public:
  explicit RateLimitPublicLayer(PublicRateLimiters limiters) : limiters_(std::move(limiters)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  RateLimiter* limiter_for(std::string_view path) const noexcept;
  PublicRateLimiters limiters_;
};

// Limits requests that passed the session check, per session token.
class RateLimitAuthenticatedLayer final : public Layer {
 public:
  explicit RateLimitAuthenticatedLayer(std::shared_ptr<RateLimiter> general) : general_(std::move(general)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  std::shared_ptr<RateLimiter> general_;
};

// The public layer of a router over `state`; reads ZEVRINDB_TRUSTED_PROXIES.
std::unique_ptr<Layer> make_public_rate_limit_layer(const AppState& state);

}  // namespace zevrindb::server
