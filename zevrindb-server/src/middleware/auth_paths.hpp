#pragma once

#include <string_view>

#include "zevrindb/server/http.hpp"

// Which paths the authentication gate lets through without a session, and
// which need a UI-approval token. Paths are compared byte for byte: no case
// folding, no percent-decoding, no trailing-slash folding.
namespace zevrindb::server {

// Front-end paths, the fixed table of sign-in, connect, lock and MCP tool
// paths, saved-public connects, public vault entries and pairing polls.
bool is_public_path(std::string_view path) noexcept;
// Paths that only the desktop window may call.
bool needs_desktop_ui_approval(Method method, std::string_view path) noexcept;
// MCP policy changes and pairing answers: approval instead of a session.
bool is_mcp_approval_path(Method method, std::string_view path) noexcept;
bool is_ai_config_write_path(Method method, std::string_view path) noexcept;
bool is_ai_secret_read_path(Method method, std::string_view path) noexcept;

}  // namespace zevrindb::server
