#include "zevrindb/core/private_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace zevrindb::core {

std::error_code make_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  struct stat seen{};
  if (::stat(folder.c_str(), &seen) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(seen.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  if ((seen.st_mode & 077) != 0 && ::chmod(folder.c_str(), seen.st_mode & 07700) != 0) {
    return {errno, std::generic_category()};
  }
  return {};
}

}  // namespace zevrindb::core
