#include "peer_fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace tidewire::testing {

OraclePeer::OraclePeer(PeerOptions options) {
  std::string scenario = options.scenario.dump();
  // One argument may hold at most 128 KiB; larger scripts go by file.
  if (scenario.size() > 64 * 1024) {
    const auto file = certs_.path() / "scenario.json";
    std::ofstream(file) << scenario;
    scenario = "@" + file.string();
  }
  std::vector<std::string> argv = {zevrindb::testing::python_interpreter(),
                                   (zevrindb::testing::source_root() / "tidewire/tests/peer/oracle_peer.py").string(),
                                   "--scenario",
                                   scenario,
                                   "--users",
                                   options.users.dump(),
                                   "--wallet-password",
                                   kWalletPassword};
  if (!options.tls.empty()) {
    argv.insert(argv.end(),
                {"--tls", options.tls, "--tls-version", options.tls_version, "--cert-dir", certs_.path().string()});
    if (options.require_client_cert) argv.push_back("--require-client-cert");
    if (!options.cert_file.empty())
      argv.insert(argv.end(), {"--cert-file", options.cert_file, "--key-file", options.key_file});
  }
  process_ = std::make_unique<zevrindb::testing::ScriptedPeer>(argv);
}

json OraclePeer::event(const std::string& kind) {
  for (int i = 0; i < 100000; ++i) {
    const std::string line = process_->read_line(15000);
    if (line.rfind("EVENT ", 0) != 0) continue;
    json e = json::parse(line.substr(6));
    if (e["kind"] == kind) return e;
    if (e["kind"] == "error") {
      ADD_FAILURE() << "peer error: " << e["message"].get<std::string>();
      throw std::runtime_error("the peer reported an error");
    }
  }
  throw std::runtime_error("the peer never reported an event " + kind);
}

Config OraclePeer::config() const {
  Config c;
  c.host = "127.0.0.1";
  c.port = port();
  c.service = ServiceName{"FREEPDB1"};
  c.username = "scott";
  c.password = Secret("tiger");
  c.connect_timeout = std::chrono::seconds(20);
  return c;
}

json accepted(int version, int options) {
  return json::array({{{"op", "connect"}}, {{"op", "accept"}, {"version", version}, {"options", options}}});
}

PeerOptions serving(json answers, json serve, json session) {
  json steps = accepted();
  session["op"] = "session";
  steps.push_back(std::move(session));
  serve["op"] = "serve";
  serve["answers"] = std::move(answers);
  steps.push_back(std::move(serve));
  return PeerOptions(steps);
}

Connection logged_on(OraclePeer& peer, std::size_t statement_cache_size) {
  Config config = peer.config();
  config.statement_cache_size = statement_cache_size;
  config.read_timeout = std::chrono::seconds(10);
  auto conn = Connection::connect_with_config(config);
  if (!conn) throw std::runtime_error("connect failed: " + conn.error().message());
  return std::move(*conn);
}

std::string hex(ByteView bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Bytes unhex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace tidewire::testing
