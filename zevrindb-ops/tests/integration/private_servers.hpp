#pragma once

// PostgreSQL and MariaDB servers in a folder of the test's own, on a free
// loopback port, which a test may kill or freeze while the suite's shared
// servers serve other tests. Stopped (and thawed first) when they go, however
// the test ends.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::ops::testing {

class PrivateServer {
 public:
  virtual ~PrivateServer() = default;
  virtual void start() = 0;
  virtual void kill() = 0;
  // Every process of the server stopped (SIGSTOP): it accepts connections
  // in the kernel's queue and acknowledges bytes, and answers nothing.
  void freeze();
  // Every process stopped by freeze runs again (SIGCONT).
  void thaw();
  virtual std::string count(const std::string& table) const = 0;
  virtual void run(const std::string& sql) const = 0;
  virtual core::ConnectionInfo info() const = 0;
  virtual std::string schema() const = 0;

 protected:
  static bool as_root();
  // The server's processes now, its main one first.
  virtual std::vector<pid_t> processes() const = 0;
  zevrindb::testing::TempDir dir_;
  std::uint16_t port_;
  std::vector<pid_t> frozen_;

  PrivateServer();
};

std::unique_ptr<PrivateServer> start_private_postgres();
std::unique_ptr<PrivateServer> start_private_mariadb();

}  // namespace zevrindb::ops::testing
