/*
 * Gives the tests a scripted HTTP peer on loopback, plus scratch files and an unused port. A test
 * starts the peer, sets its answers through /__script, lets the code under test talk to peer_url,
 * then reads what arrived through /__requests. Both control paths are served by the peer itself,
 * so answers can be changed while it runs. The helpers that use them throw std::runtime_error on
 * failure, which ends the test instead of letting it go on with answers that were never set.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "zevrindb/mcp/client.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::mcp::testing {

inline std::string peer_url(const zevrindb::testing::ScriptedPeer& peer) {
  return "http://127.0.0.1:" + std::to_string(peer.port());
}

// Sets the peer's answer for `path`; `body` goes out as raw text.
inline void script(const zevrindb::testing::ScriptedPeer& peer, const std::string& path, int status,
                   const std::string& body, double delay_s = 0) {
  const ZevrinClient control(peer_url(peer));
  const auto done =
      control.request_blocking("POST", "/__script", {}, std::nullopt,
                               nlohmann::json{{"path", path}, {"status", status}, {"body", body}, {"delay", delay_s}});
  if (!done) throw std::runtime_error("the scripted peer refused a script: " + done.error().message());
}

// Answers for `path` in turn, the last one repeating.
inline void script_sequence(const zevrindb::testing::ScriptedPeer& peer, const std::string& path,
                            const std::vector<std::pair<int, std::string>>& answers) {
  // The first answer travels as the main status and body, the others in "then": for 401, 200 the
  // loop adds only the 200. An empty list makes at(0) throw std::out_of_range before anything is
  // posted.
  nlohmann::json then = nlohmann::json::array();
  for (std::size_t i = 1; i < answers.size(); ++i)
    then.push_back({{"status", answers[i].first}, {"body", answers[i].second}});
  const ZevrinClient control(peer_url(peer));
  const auto done = control.request_blocking(
      "POST", "/__script", {}, std::nullopt,
      nlohmann::json{{"path", path}, {"status", answers.at(0).first}, {"body", answers.at(0).second}, {"then", then}});
  if (!done) throw std::runtime_error("the scripted peer refused a script: " + done.error().message());
}

// The requests the peer saw since the last call.
inline nlohmann::json requests_seen(const zevrindb::testing::ScriptedPeer& peer) {
  const ZevrinClient control(peer_url(peer));
  const auto seen = control.request_blocking("GET", "/__requests", {}, std::nullopt, std::nullopt);
  if (!seen) throw std::runtime_error("the scripted peer did not list its requests: " + seen.error().message());
  return *seen;
}

// The scripted desktop: answers what each test tells it to.
inline std::string peer_script() {
  return (zevrindb::testing::source_root() / "zevrindb-mcp/tests/peers/http_peer.py").string();
}

inline zevrindb::testing::ScriptedPeer start_peer(bool silent = false) {
  std::vector<std::string> argv = {"/usr/bin/python3", peer_script()};
  if (silent) argv.emplace_back("--silent");
  return zevrindb::testing::ScriptedPeer(argv);
}

// A port on loopback where nothing listens (bound, then closed at once).
inline std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port field is still zero here, so bind lets the kernel choose a free port and getsockname
  // writes the choice back into address.
  const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (fd >= 0) ::close(fd);
  if (!bound) throw std::runtime_error("closed_port: no loopback port could be bound");
  return ntohs(address.sin_port);
}

class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("zevrindb-mcp-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code, remove_all reports file system errors without throwing; an exception
    // leaving a destructor would end the whole test run.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the function returns.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace zevrindb::mcp::testing
