#pragma once

#include <memory>
#include <string>

#include "support/daemon_process.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::desktop::testing {

// A session bus of the test's own that activates nothing, optionally with
// gnome-keyring's Secret Service on it, its login collection created and
// unlocked with a fixed password. Needs no desktop session.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(bool with_keyring);
  const std::string& address() const { return address_; }

 private:
  zevrindb::testing::TempDir dir_;
  std::unique_ptr<DaemonProcess> bus_;
  std::unique_ptr<DaemonProcess> keyring_;
  std::string address_;
};

// Starts one bus for the whole test program and points
// DBUS_SESSION_BUS_ADDRESS at it before any test runs: GLib keeps its
// session connection for the life of the process.
void register_session_bus_environment(bool with_keyring);

}  // namespace zevrindb::desktop::testing
