#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/value.hpp"

// The three ways of installing the sidecar into an MCP client: an ".mcpb"
// bundle, registration with Claude Code, and a setup text to paste. Pure
// functions; the install routes run the tools and write the files.
namespace zevrindb::core::mcp_install {

// The bundle's manifest, members in their fixed order. "${__dirname}" stays
// literal: the MCP client replaces it with the folder it unpacked to.
json::JsonValue mcpb_manifest(std::string_view version);

// A ZIP archive of "manifest.json" (0644) and "server/zevrindb-mcp" (0755),
// both stored and dated 1980-01-01 00:00, without folder entries, so the same
// version and binary always give the same bytes. Fails only when the
// in-memory archive writer does.
std::expected<std::vector<std::uint8_t>, ZevrinDbError> build_mcpb(std::string_view version,
                                                                   std::span<const std::uint8_t> binary);

// The arguments after the program name `claude` that register the sidecar
// for the current user. Contract: the caller starts `claude` directly with
// this list (execve-style), never through a shell. The path is the last
// element and "--" precedes it, so spaces, quotes, ";" or a leading "-" in it
// stay inside that one argument.
// `env` goes in as "-e NAME=value" options, so that the sidecar Claude Code
// starts finds this program too.
std::vector<std::string> claude_code_add_args(std::string_view sidecar_path,
                                              const std::vector<std::pair<std::string, std::string>>& env = {});

// The command of the first line of `claude mcp get zevrindb`'s output that
// starts, after leading blanks, with "Command:" (this case exactly), trimmed;
// none when no line does. CRLF line ends are understood.
std::optional<std::string> parse_claude_code_command(std::string_view output);

// The text a user pastes into any other MCP client; `env` is the
// environment the sidecar needs beyond what clients pass (an "Environment:"
// line when there is any).
std::string mcp_setup_instructions(std::string_view sidecar_path,
                                   const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace zevrindb::core::mcp_install
