// The confirmation dialog on a virtual X server of the test's own. The test
// thread runs the GTK main loop, as the program's main thread does; the
// unlock runs on another thread and waits on the blocking pool.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/daemon_process.hpp"
#include "support/run_sync.hpp"
#include "zevrindb/testing/wait_until.hpp"
#include "zevrindb/desktop/biometric_master_key_store.hpp"
#include "zevrindb/desktop/gtk_owner_prompt.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::desktop::testing {
namespace {

using core::MasterKeyError;
using namespace std::chrono_literals;

// Xvfb picks a free display itself (-displayfd), so programs running side by
// side never race for one.
class VirtualDisplay final : public ::testing::Environment {
 public:
  void SetUp() override {
    server_ = std::make_unique<DaemonProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"},
        std::vector<std::string>{});
    // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    const std::string display = ":" + server_->read_line();
#pragma GCC diagnostic pop
    ::setenv("DISPLAY", display.c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open display " << display;
  }
  void TearDown() override { server_.reset(); }

 private:
  std::unique_ptr<DaemonProcess> server_;
};

const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new VirtualDisplay);

GtkMessageDialog* open_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkMessageDialog* found = nullptr;
  for (GList* node = windows; node != nullptr; node = node->next) {
    if (GTK_IS_MESSAGE_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data))) {
      found = GTK_MESSAGE_DIALOG(node->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Runs the main loop until `done` holds or `limit` passed.
template <typename Done>
bool spin_until(Done done, std::chrono::milliseconds limit) {
  return zevrindb::testing::wait_until(
      [&] {
        if (done()) return true;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return static_cast<bool>(done());
      },
      limit);
}

gboolean count_tick(gpointer ticks) {
  ++*static_cast<int*>(ticks);
  return G_SOURCE_CONTINUE;
}

class GtkOwnerPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto key = run_sync(make_store(60s)->initialize());
    ASSERT_TRUE(key.has_value()) << key.error().message();
    stored.assign(key->bytes.expose_secret().begin(), key->bytes.expose_secret().end());
  }

  std::shared_ptr<BiometricMasterKeyStore> make_store(std::chrono::milliseconds deadline) {
    return std::make_shared<BiometricMasterKeyStore>(keychain, make_gtk_owner_prompt(),
                                                     MasterKeyStoreOptions{.prompt_deadline = deadline});
  }

  static std::future<std::expected<core::MasterKey, MasterKeyError>> unlock_elsewhere(
      std::shared_ptr<BiometricMasterKeyStore> store) {
    return std::async(std::launch::async,
                      [store = std::move(store)] { return run_sync(store->unlock("Unlock ZevrinDB")); });
  }

  zevrindb::testing::TempDir dir;
  std::shared_ptr<os_keychain::KeychainAccess> keychain = os_keychain::make_file_keychain(dir.path());
  std::vector<std::uint8_t> stored;
};

TEST_F(GtkOwnerPromptTest, DialogShowsTheReasonAndItsAnswerDecides) {
  enum class Action { Allow, Cancel, CloseWindow };
  for (const Action action : {Action::Allow, Action::Cancel, Action::CloseWindow}) {
    SCOPED_TRACE(static_cast<int>(action));
    int ticks = 0;
    const guint timer = g_timeout_add(5, count_tick, &ticks);

    auto unlocked = unlock_elsewhere(make_store(60s));
    GtkMessageDialog* dialog = nullptr;
    ASSERT_TRUE(spin_until([&] { return (dialog = open_dialog()) != nullptr; }, 10s));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "Unlock ZevrinDB");
    g_free(text);

    // The loop keeps running while the owner thinks: its timer goes on firing
    // (however slowly a loaded machine runs it) and the unlock still waits.
    const int ticks_at_open = ticks;
    EXPECT_TRUE(spin_until([&] { return ticks > ticks_at_open + 5; }, 10s));
    EXPECT_EQ(unlocked.wait_for(0s), std::future_status::timeout) << "the unlock waits for the answer";

    if (action == Action::CloseWindow) {
      gtk_window_close(GTK_WINDOW(dialog));
    } else {
      const gint response = action == Action::Allow ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL;
      gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
    }
    ASSERT_TRUE(spin_until([&] { return unlocked.wait_for(0s) == std::future_status::ready; }, 10s));
    auto result = unlocked.get();
    if (action == Action::Allow) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_TRUE(std::ranges::equal(result->bytes.expose_secret(), stored));
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), MasterKeyError::cancelled());
    }
    spin_until([] { return false; }, 20ms);
    EXPECT_EQ(open_dialog(), nullptr);
    g_source_remove(timer);
  }
}

TEST_F(GtkOwnerPromptTest, UnansweredDialogClosesAtTheDeadline) {
  auto unlocked = unlock_elsewhere(make_store(500ms));
  ASSERT_TRUE(spin_until([] { return open_dialog() != nullptr; }, 10s));
  ASSERT_TRUE(spin_until([&] { return unlocked.wait_for(0s) == std::future_status::ready; }, 10s));
  auto result = unlocked.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), MasterKeyError::keychain("biometric prompt timed out"));
  EXPECT_TRUE(spin_until([] { return open_dialog() == nullptr; }, 5s)) << "the withdrawn dialog goes away";
}

}  // namespace
}  // namespace zevrindb::desktop::testing
