#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "zevrindb/auth/mcp.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"
#include "zevrindb/sdk/engine_service.hpp"

namespace zevrindb::sdk {

class UrlSignIn : public detail::EngineService {
 public:
  using EngineService::EngineService;

  // The session manager's decoding of a credential blob.
  std::expected<auth::CredentialPayload, core::ZevrinDbError> decode_url_credentials(std::string_view blob) const;
  // Stages `blob` (as a JSON string) under a new one-shot hand-off token.
  Result<std::string> create_handoff(std::string blob);
  Result<std::string> create_handoff_with_ttl(core::json::JsonValue value, std::uint64_t ttl_secs);
  // The staged value, once.
  Result<core::json::JsonValue> exchange_handoff(std::string token);
};

template <>
UrlSignIn& service_of<UrlSignIn>(ZevrinDb& engine) noexcept;

}  // namespace zevrindb::sdk
