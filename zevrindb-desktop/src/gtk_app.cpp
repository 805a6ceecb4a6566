#include "gtk_app.hpp"

#include <gtk/gtk.h>
#include <openssl/sha.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app_menu.hpp"
#include "build_info.hpp"
#include "main_window.hpp"
#include "orderly_exit.hpp"
#include "paths.hpp"
#include "shell.hpp"
#include "test_control.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb_desktop {

namespace logging = zevrindb::core::logging;

namespace {

struct GtkRun {
  Shell* shell = nullptr;
  GtkApplication* app = nullptr;
  bool set_up_done = false;
  int status = 0;
};

// One application id per data directory, so two data directories run side
// by side while a second launch on the same one reaches the first.
std::string application_id(const std::filesystem::path& dir) {
  std::error_code ignored;
  const auto absolute = std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ignored), ignored);
  const std::string text = absolute.string();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string id = std::string(kBundleId) + ".d";
  for (int i = 0; i < 8; ++i) id += fmt::format("{:02x}", digest[i]);
  return id;
}

void on_already_running_answer(GtkDialog* dialog, gint, gpointer data) {
  auto* run = static_cast<GtkRun*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  run->status = 0;
  g_application_release(G_APPLICATION(run->app));
  request_orderly_exit();
}

void show_already_running(GtkRun* run) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             "ZevrinDB is already running. Switch to the open ZevrinDB window.");
  gtk_window_set_title(GTK_WINDOW(dialog), "ZevrinDB");
  g_application_hold(G_APPLICATION(run->app));
  g_signal_connect(dialog, "response", G_CALLBACK(on_already_running_answer), run);
  gtk_widget_show_all(dialog);
}

void on_activate(GtkApplication* app, gpointer data) {
  auto* run = static_cast<GtkRun*>(data);
  if (run->set_up_done) {
    logging::info(kLogTarget, "Second-instance launch detected; focusing existing window");
    // With the main window closed, a pop-out still open stands in for it.
    GtkWindow* window = main_window();
    if (window == nullptr) window = gtk_application_get_active_window(app);
    if (window != nullptr) present_window(window);
    return;
  }
  run->set_up_done = true;
  Shell& shell = *run->shell;

  SetupHooks hooks;
  hooks.another_instance = [run] { show_already_running(run); };
  hooks.build_menu = [app, &shell]() -> std::expected<void, std::string> {
    build_app_menu(app, shell.log_dir);
    return {};
  };
  hooks.open_window = [app, &shell]() -> std::expected<void, std::string> {
    create_main_window(app, shell);
    start_test_control();
    return {};
  };

  g_application_hold(G_APPLICATION(app));
  auto setup = set_up(shell, hooks);
  g_application_release(G_APPLICATION(app));
  if (!setup) {
    std::fprintf(stderr, "Failed to setup app: %s\n", setup.error().c_str());
    run->status = 101;
    g_application_quit(G_APPLICATION(app));
  }
}

}  // namespace

bool gtk_display_opens() { return gtk_init_check(nullptr, nullptr); }

int run_gtk_app(Shell& shell) {
  GtkRun run;
  run.shell = &shell;
  const std::string id = application_id(data_dir());
  run.app = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(run.app), nullptr, &error)) {
    // Without a session bus there is no second-launch focusing; the data
    // directory's lock still keeps a second process out.
    logging::warn(kLogTarget, "Single-instance registration failed; continuing without it",
                  {logging::field("error", error != nullptr ? error->message : "unknown")});
    g_clear_error(&error);
    g_object_unref(run.app);
    run.app = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  }
  GtkApplication* app = run.app;
  set_main_loop_quit([app] { g_application_quit(G_APPLICATION(app)); });
  install_exit_signals();
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &run);

  char* argv[] = {const_cast<char*>(shell.launch.args.front().c_str()), nullptr};
  const int loop_status = g_application_run(G_APPLICATION(app), 1, argv);
  shut_down(shell);
  set_main_loop_quit(nullptr);
  g_object_unref(app);
  return run.status != 0 ? run.status : loop_status;
}

}  // namespace zevrindb_desktop
