#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Finds an installed Oracle Instant Client, puts its folder in front of the
// loader's search path (re-launching once so the loader reads it) and loads
// its two main libraries. Not finding one is normal.
namespace zevrindb_desktop::oracle_discovery {

inline constexpr std::string_view kMarker = "libclntsh.so";
inline constexpr std::string_view kLibraries[] = {"libclntsh.so", "libclntshcore.so"};

// The folder exists and holds the marker, or an entry whose name begins with it
// (a versioned name such as libclntsh.so.23.1).
bool has_marker(const std::filesystem::path& folder, std::string_view marker);

// Candidate folders in search order. The user's downloads are never searched:
// anything dropped there would run inside the process.
std::vector<std::filesystem::path> candidate_folders(const std::optional<std::string>& client_dir_env,
                                                     const std::optional<std::filesystem::path>& executable,
                                                     const std::optional<std::string>& home);

// Why a folder's code may not be loaded: it, or a client library in it (links
// resolved), is owned by someone other than root and `uid`, or is group- or
// world-writable. Absent when it is fine.
std::optional<std::string> refusal_reason(const std::filesystem::path& folder, unsigned uid);

// Start-up step; may replace the process image. Never fails to its caller.
void discover_and_preload(const std::vector<std::string>& args);

}  // namespace zevrindb_desktop::oracle_discovery
