#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tidewire/config.hpp"
#include "tidewire/connection.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace tidewire::testing {

using nlohmann::json;

struct PeerOptions {
  explicit PeerOptions(json steps = json::array()) : scenario(std::move(steps)) {}

  json scenario;
  // "server", "wrong-name" or "self-signed": serve TLS with that certificate;
  // "given": with `cert_file` and `key_file`.
  std::string tls;
  std::string cert_file;
  std::string key_file;
  std::string tls_version = "any";
  bool require_client_cert = false;
  // Users the peer's logon accepts: name to {"password", "verifier"}.
  json users = json::object();
};

inline constexpr const char* kWalletPassword = "Wallet#Pass1";

// The scripted Oracle peer (tests/peer/oracle_peer.py) in its own process.
class OraclePeer {
 public:
  explicit OraclePeer(PeerOptions options);

  std::uint16_t port() const { return process_->port(); }
  // The folder of the certificates the peer made (TLS peers only).
  std::string cert(const std::string& name) const { return (certs_.path() / name).string(); }
  // The next event of `kind`, skipping others; fails the test with the peer's
  // error when it reports one first.
  json event(const std::string& kind);
  // A `Config` for this peer: 127.0.0.1, its port, service FREEPDB1.
  Config config() const;

 private:
  zevrindb::testing::TempDir certs_;
  std::unique_ptr<zevrindb::testing::ScriptedPeer> process_;
};

// While it lives, the wire client of this test program trusts the
// certificates of `pem_file` where it would trust the system roots.
class ScopedRoots {
 public:
  explicit ScopedRoots(std::string pem_file);
  ~ScopedRoots();
  ScopedRoots(const ScopedRoots&) = delete;
  ScopedRoots& operator=(const ScopedRoots&) = delete;
};

// The first connection of a scenario: CONNECT read, ACCEPT of `version` sent.
json accepted(int version = 319, int options = 0x0401);

// A logged-on session that then serves `answers` (see peer/serve.py); `serve`
// and `session` add options to those steps.
PeerOptions serving(json answers, json serve = json::object(), json session = json::object());

// A logged-on connection to the peer, with short time-outs.
Connection logged_on(OraclePeer& peer, std::size_t statement_cache_size = 20);

std::string hex(ByteView bytes);
Bytes unhex(const std::string& text);

}  // namespace tidewire::testing
