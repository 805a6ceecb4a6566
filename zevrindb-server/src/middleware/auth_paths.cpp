#include "middleware/auth_paths.hpp"

#include <array>

namespace zevrindb::server {
namespace {

using namespace std::string_view_literals;

constexpr std::array kPublicPaths = {
    "/api/health"sv,
    "/api/version-check"sv,
    "/api/connect"sv,
    "/api/connect/test"sv,
    "/api/auth/url-login"sv,
    "/api/auth/handoff"sv,
    "/api/auth/entra/start"sv,
    "/api/auth/entra/callback"sv,
    "/api/auth/entra/poll"sv,
    "/api/session"sv,
    "/api/session/app"sv,
    "/api/demo/connect"sv,
    "/api/debug/open-url"sv,
    "/api/oracle/client-status"sv,
    "/api/connections/saved-public"sv,
    "/api/zevrin-vault-public"sv,
    "/api/settings-public"sv,
    "/api/settings/ai-public"sv,
    "/api/storage/vault"sv,
    "/api/storage/vault/folders"sv,
    "/api/storage/vault/record-type"sv,
    "/api/storage/sync"sv,
    "/api/storage/sync/progress"sv,
    "/api/storage/local"sv,
    "/api/lock"sv,
    "/api/lock/unlock"sv,
    "/api/reset/factory"sv,
    "/api/quit"sv,
    "/api/mcp/pair"sv,
    "/api/mcp/pair/verify"sv,
    "/api/mcp/status"sv,
    "/api/mcp/connections"sv,
    "/api/mcp/connect"sv,
    "/api/mcp/disconnect"sv,
    "/api/mcp/databases"sv,
    "/api/mcp/database"sv,
    "/api/mcp/schemas"sv,
    "/api/mcp/tables"sv,
    "/api/mcp/table"sv,
    "/api/mcp/ddl"sv,
    "/api/mcp/graph"sv,
    "/api/mcp/query"sv,
    "/api/mcp/perf/snapshot"sv,
    "/api/mcp/perf/processes"sv,
    "/api/mcp/perf/top-queries"sv,
};
static_assert(kPublicPaths.size() == 45);

// A non-empty segment without "/".
bool is_identifier(std::string_view text) noexcept { return !text.empty() && text.find('/') == std::string_view::npos; }

// `prefix`, an identifier, then `suffix` (which may be empty).
bool is_prefix_id_suffix(std::string_view path, std::string_view prefix, std::string_view suffix) noexcept {
  if (!path.starts_with(prefix)) return false;
  std::string_view rest = path.substr(prefix.size());
  if (!rest.ends_with(suffix)) return false;
  rest.remove_suffix(suffix.size());
  return is_identifier(rest);
}

// Begins and ends as given; whatever lies between is not looked at.
bool has_ends(std::string_view path, std::string_view prefix, std::string_view suffix) noexcept {
  return path.starts_with(prefix) && path.ends_with(suffix);
}

}  // namespace

bool is_public_path(std::string_view path) noexcept {
  if (path.size() < 5 || !path.starts_with("/api/")) return true;
  for (const auto entry : kPublicPaths) {
    if (entry.size() == path.size() && entry == path) return true;
  }
  if (has_ends(path, "/api/connections/saved-public/", "/connect")) return true;
  if (path.starts_with("/api/zevrin-vault-public/") &&
      (path.ends_with("/refresh") || is_prefix_id_suffix(path, "/api/zevrin-vault-public/", ""))) {
    return true;
  }
  return is_prefix_id_suffix(path, "/api/mcp/pair/", "");
}

bool needs_desktop_ui_approval(Method method, std::string_view path) noexcept {
  if (path.size() < 5 || !path.starts_with("/api/")) return false;
  if (path == "/api/health" || path == "/api/auth/entra/callback" || path.starts_with("/api/mcp/")) return false;
  if (is_public_path(path)) return true;
  if (method == Method::Post &&
      (path == "/api/debug/open-log-dir" || path == "/api/debug/log-level" || path == "/api/zevrin-vault")) {
    return true;
  }
  return (method == Method::Delete && is_prefix_id_suffix(path, "/api/zevrin-vault/", "")) ||
         (method == Method::Post && is_prefix_id_suffix(path, "/api/connections/saved/", "/connect")) ||
         (method == Method::Post && is_prefix_id_suffix(path, "/api/zevrin-vault/", "/refresh"));
}

bool is_mcp_approval_path(Method method, std::string_view path) noexcept {
  return (method == Method::Post && path == "/api/mcp/settings") ||
         (method == Method::Delete && path == "/api/mcp/activity") || path == "/api/mcp/pair-requests" ||
         is_prefix_id_suffix(path, "/api/mcp/pair/", "/respond") ||
         ((method == Method::Put || method == Method::Delete) &&
          is_prefix_id_suffix(path, "/api/mcp/settings/overrides/", ""));
}

bool is_ai_config_write_path(Method method, std::string_view path) noexcept {
  if (method == Method::Post) {
    return path == "/api/ai/reload" || path == "/api/settings/ai" || path == "/api/settings/ai/test" ||
           path == "/api/settings/ai/models" || path == "/api/settings/ai/preferences" ||
           path == "/api/settings/ai/bedrock/models";
  }
  if (method == Method::Delete) {
    return path == "/api/settings/ai" || path == "/api/settings/ai/all" ||
           path.starts_with("/api/settings/ai/providers/");
  }
  return false;
}

bool is_ai_secret_read_path(Method method, std::string_view path) noexcept {
  // HEAD runs the GET handler, so it needs the same approval.
  return (method == Method::Get || method == Method::Head) && has_ends(path, "/api/settings/ai/providers/", "/secrets");
}

}  // namespace zevrindb::server
