#include "oracle_discovery.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "build_info.hpp"
#include "logging_setup.hpp"
#include "paths.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop::oracle_discovery {

namespace logging = zevrindb::core::logging;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSearchPathVar = "LD_LIBRARY_PATH";

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Folders named instantclient* directly inside `parent`, sorted.
std::vector<fs::path> instant_client_folders(const fs::path& parent) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("instantclient") && is_folder(it->path())) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> unsafe_owner_or_mode(const fs::path& path, unsigned uid) {
  std::error_code error;
  const auto resolved = fs::canonical(path, error);
  if (error) return "cannot resolve " + path.string() + ": " + error.message();
  struct stat info{};
  if (::stat(resolved.c_str(), &info) != 0) return "cannot inspect " + resolved.string() + ": " + std::strerror(errno);
  if (info.st_uid != 0 && info.st_uid != uid) return resolved.string() + " is owned by another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return resolved.string() + " is writable by group or others";
  return std::nullopt;
}

void preload(const fs::path& folder) {
  static std::vector<void*> kept;  // loaded for the rest of the process
  for (const auto name : kLibraries) {
    const auto path = folder / name;
    std::error_code error;
    if (!fs::exists(path, error)) continue;
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* cause = ::dlerror();
      logging::warn(kLogTarget, "Failed to pre-load Oracle library",
                    {logging::field("lib", path.string()), logging::field("error", cause ? cause : "unknown")});
      continue;
    }
    kept.push_back(handle);
    logging::debug(kLogTarget, "Pre-loaded Oracle library", {logging::field("lib", path.string())});
  }
}

}  // namespace

bool has_marker(const fs::path& folder, std::string_view marker) {
  if (!is_folder(folder)) return false;
  std::error_code error;
  if (fs::exists(folder / marker, error)) return true;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(marker)) return true;
  }
  return false;
}

std::vector<fs::path> candidate_folders(const std::optional<std::string>& client_dir_env,
                                        const std::optional<fs::path>& executable,
                                        const std::optional<std::string>& home) {
  std::vector<fs::path> candidates;
  if (client_dir_env) candidates.emplace_back(*client_dir_env);
  if (executable && executable->has_parent_path()) {
    candidates.push_back(executable->parent_path() / "../Resources" / "oracle-client");
  }
  for (const char* system : {"/usr/local/oracle", "/opt/oracle"}) {
    candidates.push_back(system);
    for (auto& inner : instant_client_folders(system)) candidates.push_back(std::move(inner));
  }
  if (home) candidates.push_back(fs::path(*home) / "Library/Application Support/ZevrinDB/oracle");
  return candidates;
}

std::optional<std::string> refusal_reason(const fs::path& folder, unsigned uid) {
  if (auto reason = unsafe_owner_or_mode(folder, uid)) return reason;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().string().starts_with("libclntsh")) continue;
    if (auto reason = unsafe_owner_or_mode(it->path(), uid)) return reason;
  }
  if (error) return "cannot list " + folder.string() + ": " + error.message();
  return std::nullopt;
}

void discover_and_preload(const std::vector<std::string>& args) {
  const auto executable = executable_path();
  std::optional<fs::path> found;
  for (const auto& candidate :
       candidate_folders(env_value("ZEVRINDB_ORACLE_CLIENT_DIR"), executable, env_value("HOME"))) {
    if (!has_marker(candidate, kMarker)) continue;
    if (auto reason = refusal_reason(candidate, ::geteuid())) {
      logging::warn(kLogTarget, "Refusing Oracle Instant Client folder",
                    {logging::field("path", candidate.string()), logging::field("reason", *reason)});
      continue;
    }
    found = candidate;
    break;
  }
  if (!found) {
    logging::info(kLogTarget,
                  "Oracle Instant Client not auto-discovered (ok; first-time users will see install UI if they pick "
                  "Oracle)");
    return;
  }
  logging::info(kLogTarget, "Discovered Oracle Instant Client", {logging::field("path", found->string())});

  const auto previous = env_value(kSearchPathVar);
  const std::string search_path = previous ? found->string() + ":" + *previous : found->string();
  ::setenv(kSearchPathVar, search_path.c_str(), 1);

  if (!env_value("ZEVRINDB_OCI_BOOTSTRAPPED")) {
    ::setenv("ZEVRINDB_OCI_BOOTSTRAPPED", "1", 1);
    logging::info(kLogTarget, "Re-launching with Oracle library search path set",
                  {logging::field("path_var", search_path)});
    std::string error = "the executable's path is unknown";
    if (executable) {
      std::vector<char*> argv;
      const std::string program = executable->string();
      argv.push_back(const_cast<char*>(program.c_str()));
      for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
      argv.push_back(nullptr);
      // Lines kept back for the headless address would die with this process image.
      release_console_log();
      ::execv(program.c_str(), argv.data());
      error = std::strerror(errno);
    }
    logging::warn(kLogTarget, "Oracle bootstrap re-launch failed; falling back to in-process setup",
                  {logging::field("error", error)});
  }
  preload(*found);
}

}  // namespace zevrindb_desktop::oracle_discovery
