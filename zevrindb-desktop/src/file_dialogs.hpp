#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zevrindb_desktop {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "sql"
};

struct DialogRequest {
  bool save = false;
  std::string title;
  std::vector<FileFilter> filters;
  // A bare name to propose, or a full path: its folder is opened and, when
  // saving, its name proposed (a file restored from an earlier run).
  std::optional<std::string> default_path;
};

// The arguments {title?, filters?: [{name, extensions}], defaultPath?} of the
// open or save dialog command `command`, or the page's argument error.
std::expected<DialogRequest, std::string> read_dialog_request(const nlohmann::json& args, bool save,
                                                              std::string_view command);

// The file-name pattern of one extension, matching any letter case: "*.[sS][qQ][lL]".
std::string extension_pattern(std::string_view extension);

// The chosen path (granted to the page for this run), nothing when the user
// cancelled, or an error.
using DialogOutcome = std::expected<std::optional<std::string>, std::string>;

// Shows the native open or save dialog over `parent` and calls `done` once
// the user answered.
void run_file_dialog(GtkWindow* parent, const DialogRequest& request, std::function<void(DialogOutcome)> done);

}  // namespace zevrindb_desktop
