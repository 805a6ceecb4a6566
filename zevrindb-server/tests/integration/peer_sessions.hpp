#pragma once

// Sessions on the scripted SQL Server and Oracle peers over HTTP: the connect
// bodies of the peers' logins, and the TDS peer's control port.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "zevrindb/testing/line_exchange.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::server::testing {

// The TDS peer without encryption, and sa's login on it.
inline std::vector<std::string> tds_peer_argv() {
  return {zevrindb::testing::python_interpreter(),
          (zevrindb::testing::source_root() / "tds/tests/peer/tds_peer.py").string(), "--encryption", "not-sup"};
}
inline Json mssql_peer_login(std::uint16_t port) {
  return {{"type", "mssql"},        {"host", "127.0.0.1"},
          {"port", port},           {"username", "sa"},
          {"password", "Secret#1"}, {"database", "sales"},
          {"ssl_mode", "disable"},  {"advanced_options", {{"driver", "mssql"}, {"encrypt", false}}}};
}
// scott's thin login on the Oracle peer.
inline Json oracle_peer_login(std::uint16_t port) {
  return {{"type", "oracle"},      {"host", "127.0.0.1"},
          {"port", port},          {"username", "scott"},
          {"password", "tiger"},   {"database", "FREEPDB1"},
          {"ssl_mode", "disable"}, {"advanced_options", {{"driver", "oracle"}, {"driver_mode", "thin"}}}};
}

// The session token of a connect with `body`; empty, with a failure, otherwise.
inline std::string connect_with(WindowServer& window, const Json& body) {
  const ClientResponse answer = window.call("POST", "/api/connect", "", body.dump());
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return answer.status == 200u ? cookie_change(answer).token : std::string();
}

// One command to the TDS peer's control port, announced after its main port.
class TdsPeerControl {
 public:
  std::string operator()(zevrindb::testing::ScriptedPeer& peer, const std::string& command) {
    while (port_ == 0) {
      const std::string line = peer.read_line();
      if (line.rfind("CONTROL_PORT ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(13)));
    }
    return zevrindb::testing::exchange_line(port_, command);
  }

 private:
  std::uint16_t port_ = 0;
};

}  // namespace zevrindb::server::testing
