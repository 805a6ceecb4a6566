#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "launch_key_attempts.hpp"
#include "zevrindb/server/router.hpp"

namespace zevrindb::server {
class UiApprovalTokens;
}

namespace zevrindb_desktop {

// The two native commands for a page in an ordinary browser, when no window
// runs. Only a caller that presents the launch key printed with the address
// ("#launch=<key>" on the page URL, sent back in "x-zevrindb-launch-key") and
// comes from the server's own origin is answered; the key never reaches a log.
// Wrong keys are limited per caller address (see LaunchKeyAttempts).
class HeadlessBridge {
 public:
  static constexpr std::string_view kPath = "/api/desktop/bridge/{command}";
  static constexpr std::string_view kKeyHeader = "x-zevrindb-launch-key";

  explicit HeadlessBridge(
      std::shared_ptr<zevrindb::server::UiApprovalTokens> approvals,
      LaunchKeyAttempts::Clock clock = [] { return std::chrono::steady_clock::now(); });

  const std::string& launch_key() const noexcept { return key_; }
  // Set once the server is bound; until then every call is refused.
  void set_origin(std::string origin);

  zevrindb::server::ExtraRoute route();

  // The answer to one call, outside the server for the tests' sake.
  zevrindb::server::Response answer(std::string_view command, const zevrindb::server::Request& request) const;

 private:
  std::shared_ptr<zevrindb::server::UiApprovalTokens> approvals_;
  std::string key_;
  std::shared_ptr<std::string> origin_;
  mutable LaunchKeyAttempts attempts_;
};

}  // namespace zevrindb_desktop
