#pragma once

// The opaque token that identifies a browser session. Tokens are ASCII (43
// characters of URL-safe base64 from the session layer). Every printed form
// is masked: the first and last four bytes around "...", or "****" for a
// token shorter than 9 bytes, so a log line never carries a usable token.

#include <compare>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace zevrindb::core {

class SessionToken {
 public:
  SessionToken() = default;
  explicit SessionToken(std::string value) : value_(std::move(value)) {}

  // The full token, for lookups and for handing it to the browser; never log it.
  const std::string& value() const noexcept { return value_; }
  std::string masked() const;

  friend bool operator==(const SessionToken&, const SessionToken&) = default;
  friend auto operator<=>(const SessionToken&, const SessionToken&) = default;

 private:
  std::string value_;
};

std::ostream& operator<<(std::ostream& os, const SessionToken& token);

}  // namespace zevrindb::core

template <>
struct std::hash<zevrindb::core::SessionToken> {
  std::size_t operator()(const zevrindb::core::SessionToken& token) const noexcept {
    return std::hash<std::string>{}(token.value());
  }
};

template <>
struct fmt::formatter<zevrindb::core::SessionToken> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const zevrindb::core::SessionToken& token, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(token.masked(), ctx);
  }
};
