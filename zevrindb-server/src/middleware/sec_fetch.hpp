#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/layer.hpp"

namespace zevrindb::server {

// The configured cross-origin front-end as the fetch-site guard reads
// ZEVRINDB_CORS_ORIGIN: absent when unset, empty or "*"; otherwise as given.
std::optional<std::string> fetch_guard_origin(const std::optional<std::string>& env_value);

// A query shaped like an OAuth sign-in redirect: a "code", "error" or
// "error_description" key, a "state" key, and no "handoff" or "credentials" key.
bool is_oauth_callback_query(std::optional<std::string_view> query);

// The page that finishes a Microsoft sign-in redirected to the server root.
extern const std::string_view kOAuthCallbackPage;

// Refuses same-site and cross-site requests (by their fetch metadata) unless
// they come from the configured origin; answers the sign-in redirect, a
// cross-site navigation, with the callback page.
class SecFetchLayer final : public Layer {
 public:
  explicit SecFetchLayer(std::optional<std::string> origin) : origin_(std::move(origin)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  std::optional<std::string> origin_;
};

}  // namespace zevrindb::server
