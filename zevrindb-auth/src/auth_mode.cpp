#include "zevrindb/auth/auth_mode.hpp"

namespace zevrindb::auth {

std::string_view AuthMode::name() const noexcept {
  if (is<Symmetric>()) return "symmetric";
  if (is<Handoff>()) return "handoff";
  return "plain";
}

}  // namespace zevrindb::auth
