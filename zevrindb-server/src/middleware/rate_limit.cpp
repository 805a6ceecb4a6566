#include "middleware/rate_limit.hpp"

#include <algorithm>
#include <functional>
#include <limits>

#include <boost/asio/ip/address.hpp>

#include "middleware/auth_responses.hpp"
#include "lib/text.hpp"
#include "middleware/host_guard.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/core/session_token.hpp"
#include "zevrindb/server/env_switches.hpp"

namespace zevrindb::server {
namespace {

using std::chrono::nanoseconds;

// The canonical text of an IP address (an IPv4-mapped IPv6 address as IPv4),
// none when `text` is not one.
std::optional<std::string> canonical_ip(std::string_view text) {
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

// Calls `visit` on each comma-separated entry, trimmed, from the right; stops
// at the first entry for which it returns true.
template <typename Visit>
void entries_from_right(std::string_view list, Visit visit) {
  while (true) {
    const auto comma = list.rfind(',');
    const auto entry = trim_ascii_space(comma == std::string_view::npos ? list : list.substr(comma + 1));
    if (visit(entry) || comma == std::string_view::npos) return;
    list = list.substr(0, comma);
  }
}

std::uint64_t env_u64_or(base::Setting setting, std::uint64_t fallback) {
  const auto value = env_var(setting);
  return parse_u64_setting(value ? std::optional<std::string_view>(*value) : std::nullopt).value_or(fallback);
}

std::shared_ptr<RateLimiter> limiter_from_env(base::Setting max_name, std::uint64_t max_default,
                                              base::Setting window_name) {
  return std::make_shared<RateLimiter>(env_u64_or(max_name, max_default), env_u64_or(window_name, 60));
}

}  // namespace

RateLimiter::RateLimiter(std::uint64_t max, std::uint64_t window_secs, std::shared_ptr<const core::Clock> clock)
    : max_(max), window_secs_(window_secs), clock_(std::move(clock)) {}

// In whole seconds, which cannot overflow however long the window.
bool RateLimiter::expired(nanoseconds instant, nanoseconds now) const noexcept {
  const auto age = now > instant ? now - instant : nanoseconds{};
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count()) >= window_secs_;
}

bool RateLimiter::check(std::string_view key) { return admit(key).admitted; }

RateLimiter::Admission RateLimiter::admit(std::string_view key) {
  Shard& shard = shards_[std::hash<std::string_view>{}(key) % kShards];
  nanoseconds now;
  bool admitted = false;
  std::uint64_t retry_after = 0;
  {
    std::lock_guard lock(shard.mutex);
    // Read under the lock so each key's instants stay in order.
    now = clock_->elapsed();
    auto [it, inserted] = shard.keys.try_emplace(std::string(key));
    if (inserted) key_count_.fetch_add(1, std::memory_order_relaxed);
    Instants& instants = it->second;
    const auto first_live =
        std::find_if(instants.begin(), instants.end(), [&](nanoseconds instant) { return !expired(instant, now); });
    instants.erase(instants.begin(), first_live);
    admitted = instants.size() < max_;
    if (admitted) {
      instants.push_back(now);
    } else {
      const auto age = instants.empty() || now <= instants.front() ? nanoseconds{} : now - instants.front();
      const auto age_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
      retry_after = std::max<std::uint64_t>(1, window_secs_ > age_secs ? window_secs_ - age_secs : 1);
    }
  }
  sweep_if_due(now);
  return {admitted, retry_after};
}

void RateLimiter::sweep_if_due(nanoseconds now) {
  if (key_count_.load(std::memory_order_relaxed) <= kSweepAbove) return;
  auto due = next_sweep_.load(std::memory_order_relaxed);
  if (now.count() < due) return;
  constexpr auto kMaxRep = std::numeric_limits<nanoseconds::rep>::max();
  const auto window_ns = window_secs_ > static_cast<std::uint64_t>(kMaxRep / 1'000'000'000)
                             ? kMaxRep
                             : static_cast<nanoseconds::rep>(window_secs_) * 1'000'000'000;
  const auto next = now.count() > kMaxRep - window_ns ? kMaxRep : now.count() + window_ns;
  // One thread sweeps; the others go on.
  if (!next_sweep_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
  for (Shard& shard : shards_) {
    std::lock_guard lock(shard.mutex);
    const auto removed = std::erase_if(
        shard.keys, [&](const auto& item) { return item.second.empty() || expired(item.second.back(), now); });
    key_count_.fetch_sub(removed, std::memory_order_relaxed);
  }
}

std::optional<std::uint64_t> parse_u64_setting(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

RateLimiters build_rate_limiters(bool standalone) {
  RateLimiters limiters;
  limiters.connect = limiter_from_env("ZEVRINDB_CONNECT_RATE_LIMIT_MAX", standalone ? 26 : 10,
                                      "ZEVRINDB_CONNECT_RATE_LIMIT_WINDOW_SECS");
  // The pairing routes charge these (they know the request's key): on the
  // desktop every local client shares 127.0.0.1, so the address's budget,
  // spent by keys nobody paired, holds several clients; each key has its own,
  // enough for a dozen sidecars of one paired client starting at once (a
  // request and a verification each).
  limiters.pairing = limiter_from_env("ZEVRINDB_PAIRING_RATE_LIMIT_MAX", 60, "ZEVRINDB_PAIRING_RATE_LIMIT_WINDOW_SECS");
  limiters.pairing_key =
      limiter_from_env("ZEVRINDB_PAIRING_KEY_RATE_LIMIT_MAX", 30, "ZEVRINDB_PAIRING_KEY_RATE_LIMIT_WINDOW_SECS");
  limiters.app_session =
      limiter_from_env("ZEVRINDB_APP_SESSION_RATE_LIMIT_MAX", 20, "ZEVRINDB_APP_SESSION_RATE_LIMIT_WINDOW_SECS");
  limiters.mcp = limiter_from_env("ZEVRINDB_MCP_RATE_LIMIT_MAX", 300, "ZEVRINDB_MCP_RATE_LIMIT_WINDOW_SECS");
  limiters.general = limiter_from_env("ZEVRINDB_RATE_LIMIT_MAX", 600, "ZEVRINDB_RATE_LIMIT_WINDOW_SECS");
  return limiters;
}

void fill_missing_rate_limiters(AppState& state) {
  if (state.connect_limiter && state.pairing_limiter && state.pairing_key_limiter && state.app_session_limiter &&
      state.general_limiter && state.mcp_limiter) {
    return;
  }
  auto built = build_rate_limiters(state.standalone);
  if (!state.connect_limiter) state.connect_limiter = std::move(built.connect);
  if (!state.pairing_limiter) state.pairing_limiter = std::move(built.pairing);
  if (!state.pairing_key_limiter) state.pairing_key_limiter = std::move(built.pairing_key);
  if (!state.app_session_limiter) state.app_session_limiter = std::move(built.app_session);
  if (!state.mcp_limiter) state.mcp_limiter = std::move(built.mcp);
  if (!state.general_limiter) state.general_limiter = std::move(built.general);
}

Response rate_limited_response() {
  return fixed_error_response(429, "RATE_LIMITED", "Too many requests; try again shortly.");
}

Response rate_limited_response(std::string_view what, const RateLimiter& limiter, std::uint64_t retry_after_secs) {
  const std::string message = "Too many " + std::string(what) + " (at most " + std::to_string(limiter.max()) + " in " +
                              std::to_string(limiter.window_secs()) + " s); retry in " +
                              std::to_string(retry_after_secs) + " s.";
  Response response = fixed_error_response(429, "RATE_LIMITED", message);
  response.headers.set("retry-after", std::to_string(retry_after_secs));
  return response;
}

std::pair<TrustedProxies, std::vector<std::string>> TrustedProxies::parse(std::optional<std::string_view> value) {
  TrustedProxies trusted;
  std::vector<std::string> rejected;
  if (!value) return {trusted, rejected};
  entries_from_right(*value, [&](std::string_view entry) {
    if (entry.empty()) return false;
    if (auto address = canonical_ip(entry)) {
      trusted.addresses_.push_back(std::move(*address));
    } else {
      rejected.emplace_back(entry);
    }
    return false;
  });
  return {trusted, rejected};
}

bool TrustedProxies::contains(std::string_view address) const {
  if (addresses_.empty()) return false;
  const auto canonical = canonical_ip(address);
  return canonical && std::find(addresses_.begin(), addresses_.end(), *canonical) != addresses_.end();
}

std::string client_key(const Request& request, bool standalone, const TrustedProxies& trusted) {
  if (standalone || !trusted.contains(request.peer.ip)) return request.peer.ip;
  const auto forwarded = request.headers.get("x-forwarded-for");
  if (!forwarded || !is_visible_ascii(*forwarded)) return request.peer.ip;
  std::string key;
  entries_from_right(*forwarded, [&](std::string_view entry) {
    if (entry.empty() || trusted.contains(entry)) return false;
    key = entry;
    return true;
  });
  return key.empty() ? request.peer.ip : key;
}

RateLimiter* RateLimitPublicLayer::limiter_for(std::string_view path) const noexcept {
  if (path == "/api/connect" || path == "/api/connect/test" || path == "/api/demo/connect" ||
      path == "/api/auth/url-login" || path == "/api/auth/entra/start" || path == "/api/auth/entra/callback" ||
      (path.starts_with("/api/connections/saved-public/") && path.ends_with("/connect"))) {
    return limiters_.connect.get();
  }
  if (path == "/api/session/app") return limiters_.app_session.get();
  return nullptr;
}

boost::asio::awaitable<Response> RateLimitPublicLayer::handle(Request& request, Next next) const {
  RateLimiter* limiter = limiter_for(request.path());
  if (limiter != nullptr) {
    if (!limiter->check(client_key(request, limiters_.standalone, limiters_.trusted_proxies))) {
      co_return rate_limited_response();
    }
  }
  co_return co_await next(request);
}

boost::asio::awaitable<Response> RateLimitAuthenticatedLayer::handle(Request& request, Next next) const {
  const auto* token = request.extensions.get<core::SessionToken>();
  if (token != nullptr && !general_->check(token->value())) co_return rate_limited_response();
  co_return co_await next(request);
}

std::unique_ptr<Layer> make_public_rate_limit_layer(const AppState& state) {
  PublicRateLimiters limiters{state.connect_limiter, state.app_session_limiter, state.standalone, {}};
  // The desktop program never looks at forwarded addresses.
  if (!state.standalone) {
    auto [trusted, rejected] = TrustedProxies::parse(env_var("ZEVRINDB_TRUSTED_PROXIES"));
    limiters.trusted_proxies = std::move(trusted);
    for (const auto& entry : rejected) {
      core::logging::warn("zevrindb_server::middleware::rate_limit",
                          "ignoring invalid ZEVRINDB_TRUSTED_PROXIES entry \u2014 expected an IP address",
                          {core::logging::quoted_field("entry", entry)});
    }
  }
  return std::make_unique<RateLimitPublicLayer>(std::move(limiters));
}

}  // namespace zevrindb::server
