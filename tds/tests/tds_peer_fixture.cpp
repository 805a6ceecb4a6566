/*
 * Starts the scripted peer as a Python process, learns its ports and CA file from the lines it
 * prints, and builds client configurations that reach it. The constructor returns only after those
 * lines have been read, so a Peer is ready for use once built. After that, tests read its output
 * through line_starting or question it over the control port.
 */
#include "tds_peer_fixture.hpp"

#include <cstdlib>
#include <stdexcept>

#include "zevrindb/testing/line_exchange.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace tds_test {

Peer::Peer(std::vector<std::string> flags) {
  std::vector<std::string> argv = {zevrindb::testing::python_interpreter(),
                                   (zevrindb::testing::source_root() / "tds/tests/peer/tds_peer.py").string()};
  argv.insert(argv.end(), flags.begin(), flags.end());
  cert_dir = std::make_unique<zevrindb::testing::TempDir>();
  argv.insert(argv.end(), {"--cert-dir", cert_dir->path().string()});
  process = std::make_unique<zevrindb::testing::ScriptedPeer>(argv);
  // line_starting discards the lines it passes over, so these reads must follow the order in which
  // the peer prints them. Each substr skips the prefix: "ROUTE_PORT " is 11 characters long.
  route_port = static_cast<std::uint16_t>(std::stoi(line_starting("ROUTE_PORT ").substr(11)));
  control_port = static_cast<std::uint16_t>(std::stoi(line_starting("CONTROL_PORT ").substr(13)));
  bool tls = true;
  // A peer started with not-sup is not asked for a CA line, and ca_file stays empty.
  for (const auto& f : flags) tls = tls && f != "not-sup";
  if (tls) ca_file = line_starting("CA ").substr(3);
}

std::string Peer::line_starting(const std::string& prefix) {
  for (int i = 0; i < 100; ++i) {
    std::string line = process->read_line(10000);
    if (line.rfind(prefix, 0) == 0) return line;
  }
  throw std::runtime_error("the peer never printed a line starting with " + prefix);
}

std::string Peer::control(const std::string& command) const {
  const std::string answer = zevrindb::testing::exchange_line(control_port, command);
  if (answer.empty() || answer.rfind("ERROR", 0) == 0) {
    throw std::runtime_error("the peer's control port did not take '" + command + "': " + answer);
  }
  return answer;
}

int Peer::count(const std::string& name) const {
  // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  const std::string counts = " " + control("COUNTS") + " ";
#pragma GCC diagnostic pop
  // The space in front keeps "open" from matching inside "max_open=". In " open=3 " the match is
  // at 0, and 0 + 4 + 2 lands on the 3; stoi stops at the next space.
  const auto at = counts.find(" " + name + "=");
  if (at == std::string::npos) throw std::runtime_error("COUNTS has no " + name + ": " + counts);
  return std::stoi(counts.substr(at + name.size() + 2));
}

tds::Config sql_config(const Peer& peer, std::string database) {
  tds::Config c;
  c.host = "localhost";
  c.port = peer.port();
  c.auth = tds::SqlLogin{"sa", tds::Secret("Secret#1")};
  c.database = std::move(database);
  c.connect_timeout = std::chrono::seconds(5);
  c.handshake_timeout = std::chrono::seconds(10);
  return c;
}

tds::Config plain_config(const Peer& peer, std::string database) {
  tds::Config c = sql_config(peer, std::move(database));
  c.encryption = tds::Encryption::None;
  return c;
}

TrustPeerCa::TrustPeerCa(const Peer& peer) { ::setenv("SSL_CERT_FILE", peer.ca_file.c_str(), 1); }
TrustPeerCa::~TrustPeerCa() { ::unsetenv("SSL_CERT_FILE"); }

}  // namespace tds_test
