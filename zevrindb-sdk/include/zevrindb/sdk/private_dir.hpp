#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zevrindb::sdk {

// The program's folder `name` only this user may enter: under
// $XDG_RUNTIME_DIR/zevrindb when that is an absolute path, else in the data
// directory (ZEVRINDB_DATA_DIR, else "zevrindb-data" in the working
// directory). Made with mode 0700 when missing; refused when it, or the
// "zevrindb" folder in the runtime directory, is a symbolic link, not a
// folder or another user's. Returns the folder; the error names it and says why.
std::expected<std::filesystem::path, std::string> prepare_private_dir(std::string_view name);

}  // namespace zevrindb::sdk
