#include "file_dialogs.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "bridge_args.hpp"
#include "picked_files.hpp"

namespace zevrindb_desktop {

namespace {

constexpr std::size_t kMaxExtension = 16;

bool valid_extension(const std::string& extension) {
  return !extension.empty() && extension.size() <= kMaxExtension &&
         std::ranges::all_of(extension, [](unsigned char c) { return std::isalnum(c) != 0; });
}

std::expected<std::vector<FileFilter>, std::string> read_filters(const nlohmann::json& value,
                                                                 std::string_view command) {
  if (!value.is_array()) return std::unexpected(invalid_arg(command, "filters"));
  std::vector<FileFilter> filters;
  for (const auto& item : value) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() || !item.contains("extensions") ||
        !item["extensions"].is_array() || item["extensions"].empty()) {
      return std::unexpected(invalid_arg(command, "filters"));
    }
    FileFilter filter{item["name"].get<std::string>(), {}};
    for (const auto& extension : item["extensions"]) {
      if (!extension.is_string() || !valid_extension(extension.get<std::string>())) {
        return std::unexpected(invalid_arg(command, "filters"));
      }
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

struct PendingDialog {
  GtkFileChooserNative* dialog;
  std::function<void(DialogOutcome)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  DialogOutcome outcome;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // The page holds names as text; a name in another encoding could not come back intact.
      if (g_utf8_validate(filename, -1, nullptr)) {
        outcome = std::string(filename);
        picked_files().grant(filename);
      } else {
        outcome = std::unexpected(std::string("the chosen file name is not UTF-8"));
      }
      g_free(filename);
    } else {
      outcome = std::unexpected(std::string("the chosen file is not a local file"));
    }
  }
  g_object_unref(pending->dialog);
  pending->done(std::move(outcome));
}

}  // namespace

std::expected<DialogRequest, std::string> read_dialog_request(const nlohmann::json& args, bool save,
                                                              std::string_view command) {
  DialogRequest request;
  request.save = save;
  request.title = save ? "Save File" : "Open File";
  if (!args.is_object()) return std::unexpected(invalid_arg(command, "args"));
  if (auto it = args.find("title"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(invalid_arg(command, "title"));
    request.title = it->get<std::string>();
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    auto filters = read_filters(*it, command);
    if (!filters) return std::unexpected(filters.error());
    request.filters = std::move(*filters);
  }
  if (auto it = args.find("defaultPath"); it != args.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(invalid_arg(command, "defaultPath"));
    request.default_path = it->get<std::string>();
  }
  return request;
}

std::string extension_pattern(std::string_view extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

void run_file_dialog(GtkWindow* parent, const DialogRequest& request, std::function<void(DialogOutcome)> done) {
  const auto action = request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, request.save ? "_Save" : "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, extension_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
  }
  if (request.default_path) {
    const std::filesystem::path proposed(*request.default_path);
    if (proposed.is_absolute()) {
      gtk_file_chooser_set_current_folder(chooser, proposed.parent_path().c_str());
      if (request.save) {
        gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
      } else {
        gtk_file_chooser_select_filename(chooser, proposed.c_str());
      }
    } else if (request.save) {
      gtk_file_chooser_set_current_name(chooser, proposed.filename().c_str());
    }
  }
  auto* pending = new PendingDialog{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zevrindb_desktop
