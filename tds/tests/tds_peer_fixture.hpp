#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tds/client.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace tds_test {

// The scripted TDS peer in its own process, with the ports and CA it announced.
struct Peer {
  explicit Peer(std::vector<std::string> flags = {});
  std::uint16_t port() const { return process->port(); }
  // Reads the peer's output until a line starting with `prefix` appears.
  std::string line_starting(const std::string& prefix);

  // Sends one line to the peer's control port and returns its one-line answer.
  std::string control(const std::string& command) const;
  // One number of the COUNTS answer: accepted, open, max_open, logins or refused.
  int count(const std::string& name) const;

  // The peer's certificates; it is killed, so it cannot remove them itself.
  std::unique_ptr<zevrindb::testing::TempDir> cert_dir;
  std::unique_ptr<zevrindb::testing::ScriptedPeer> process;
  std::uint16_t route_port = 0;
  std::uint16_t control_port = 0;
  std::string ca_file;
};

// A configuration for the peer's SQL login, encrypted and validated against its CA.
tds::Config sql_config(const Peer& peer, std::string database = "");
tds::Config plain_config(const Peer& peer, std::string database = "");

// Points OpenSSL's default roots at the peer's CA for the life of the object.
struct TrustPeerCa {
  explicit TrustPeerCa(const Peer& peer);
  ~TrustPeerCa();
};

}  // namespace tds_test
