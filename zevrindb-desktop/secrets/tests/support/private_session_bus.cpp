/*
 * Sets up a D-Bus session bus in a temporary directory and, on request, a gnome-keyring daemon
 * connected to it. The order matters: directories and configuration first, then the bus, whose
 * printed address the keyring receives in its environment, then a wait until the Secret Service
 * name is taken. The registered test environment builds all this before the first test and puts
 * the address into the process environment.
 */
#include "support/private_session_bus.hpp"
#include "zevrindb/testing/wait_until.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace zevrindb::desktop::testing {

namespace {

void write_bus_config(const std::filesystem::path& file, const std::filesystem::path& socket_dir) {
  // With "unix:dir=" the bus picks its own socket name inside the directory, so clients must use
  // the address the daemon prints. No service directory is listed, so the bus has nothing to
  // activate.
  std::ofstream out(file);
  out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)"
      << socket_dir.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

bool name_has_owner(GDBusConnection* connection, const char* name) {
  // Asks the bus itself, so the named service need not exist. A failed call, or one without a
  // reply in 2000 ms, counts as "no owner" and the caller's poll tries again.
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Polls over a connection of its own, so that GLib's shared session
// connection is made only once the tests run.
void wait_for_name(const std::string& address, const char* name) {
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION makes GLib send the initial Hello; a bus refuses other calls from a
  // client that has not sent it.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot connect to the private session bus: " + message);
  }
  const bool owned =
      zevrindb::testing::wait_until([&] { return name_has_owner(connection, name); }, std::chrono::seconds(20));
  // Closed and released before the check below, so a timeout that throws leaks no connection.
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
  if (!owned) throw std::runtime_error(std::string("nobody took the bus name ") + name);
}

}  // namespace

PrivateSessionBus::PrivateSessionBus(bool with_keyring) {
  const auto root = dir_.path();
  for (const char* sub : {"bus", "home", "data", "runtime"}) std::filesystem::create_directories(root / sub);
  ::chmod((root / "runtime").c_str(), 0700);
  write_bus_config(root / "bus.conf", root / "bus");
  bus_ = std::make_unique<DaemonProcess>(std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1",
                                                                  "--config-file=" + (root / "bus.conf").string()},
                                         std::vector<std::string>{});
  // The printed line also signals that the bus is listening; an empty one is treated as a failed
  // start.
  address_ = bus_->read_line();
  if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address (is the dbus package installed?)");
  if (!with_keyring) return;
  // With --unlock the keyring daemon reads the password from standard input up to its end. HOME
  // and the XDG directories point into the temporary directory, which keeps the keyring's files
  // away from the user's own.
  keyring_ = std::make_unique<DaemonProcess>(
      std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
      std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + (root / "home").string(),
                               "XDG_DATA_HOME=" + (root / "data").string(),
                               "XDG_RUNTIME_DIR=" + (root / "runtime").string()},
      "test-keyring-password");
  wait_for_name(address_, "org.freedesktop.secrets");
}

void register_session_bus_environment(bool with_keyring) {
  class Environment final : public ::testing::Environment {
   public:
    explicit Environment(bool with_keyring) : with_keyring_(with_keyring) {}
    void SetUp() override {
      // Built here and not in the constructor, so registering during static initialization starts
      // no process yet.
      bus_ = std::make_unique<PrivateSessionBus>(with_keyring_);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    }
    // Members go in reverse order: the keyring stops first, then the bus, and the directory with
    // the socket is removed last.
    void TearDown() override { bus_.reset(); }

   private:
    bool with_keyring_;
    std::unique_ptr<PrivateSessionBus> bus_;
  };
  ::testing::AddGlobalTestEnvironment(new Environment(with_keyring));
}

}  // namespace zevrindb::desktop::testing
