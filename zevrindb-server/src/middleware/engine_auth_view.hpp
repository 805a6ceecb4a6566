#pragma once

#include <memory>

#include "middleware/auth_engine_view.hpp"

namespace zevrindb::sdk {
class ZevrinDb;
}

namespace zevrindb::server {

// The authentication gate's view of the engine: the vault's lock state, the
// session manager's record (a lookup that renews the session) and the
// connection groups.
class EngineAuthView final : public AuthEngineView {
 public:
  explicit EngineAuthView(std::shared_ptr<sdk::ZevrinDb> engine);

  bool is_locked() const override;
  Result<core::json::JsonValue> get_session(core::SessionToken token) override;
  Result<core::SessionToken> resolve_connection(core::SessionToken token, std::string connection_id) override;

 private:
  std::shared_ptr<sdk::ZevrinDb> engine_;
};

}  // namespace zevrindb::server
