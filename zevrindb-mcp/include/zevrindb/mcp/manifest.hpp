#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

// The tools a build offers. Compiled in, so nothing at run time can add one.
namespace zevrindb::mcp {

struct ManifestTools {
  std::vector<std::string> released;
  std::vector<std::string> dev;
};

struct Manifest {
  ManifestTools tools;
};

// The TOML text built into the program.
std::string_view embedded_manifest_text();

// `tools.released` is required, `tools.dev` optional, other keys ignored; a
// key given twice is an error. The error describes the fault.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

}  // namespace zevrindb::mcp
