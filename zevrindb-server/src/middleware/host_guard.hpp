#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/layer.hpp"

namespace zevrindb::server {

// Host names the operator allowed besides the loopback names
// (ZEVRINDB_ALLOWED_HOSTS). Lower case, each a valid DNS name.
class AllowedHosts {
 public:
  AllowedHosts() = default;

  // The valid entries, and the rejected ones (trimmed, lower-cased) to be logged.
  static std::pair<AllowedHosts, std::vector<std::string>> parse(std::optional<std::string_view> value);

  const std::vector<std::string>& names() const noexcept;
  bool contains(std::string_view lower_name) const noexcept;

 private:
  explicit AllowedHosts(std::vector<std::string> names);
  std::shared_ptr<const std::vector<std::string>> names_;
};

bool is_host_allowed(std::string_view host, const AllowedHosts& allowed);

// Refuses requests whose host header is not exactly one allowed value, or
// whose absolute-form target names another authority (protection against
// DNS rebinding).
class HostGuardLayer final : public Layer {
 public:
  explicit HostGuardLayer(AllowedHosts allowed) : allowed_(std::move(allowed)) {}
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;

 private:
  AllowedHosts allowed_;
};

// Tab or visible ASCII only.
bool is_visible_ascii(std::string_view value) noexcept;

}  // namespace zevrindb::server
