#include "zevrindb/core/session_token.hpp"

#include <ostream>

namespace zevrindb::core {

// Cut at byte offsets: tokens are ASCII, so the cuts fall between characters.
std::string SessionToken::masked() const {
  if (value_.size() < 9) return "****";
  std::string out;
  out.reserve(11);
  out.append(value_, 0, 4);
  out.append("...");
  out.append(value_, value_.size() - 4, 4);
  return out;
}

std::ostream& operator<<(std::ostream& os, const SessionToken& token) { return os << token.masked(); }

}  // namespace zevrindb::core
