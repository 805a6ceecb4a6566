/*
 * Gives the driver tests their connection records, trusted certificates and a readable view of
 * what the scripted peer saw. sql_info is the base that token_info and connect_driver build on,
 * and requests is the base for the filtered request lists. A TrustPeers object has to exist before
 * a driver connects to a peer, because it sets the process-wide certificate variable. A global
 * test environment also captures the log and searches it for secrets once the tests have run.
 */
#include "mssql_test_support.hpp"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/testing/wait_until.hpp"

namespace mssql_test {

namespace core = zevrindb::core;
using namespace std::chrono_literals;

// Creates the options on first use and returns the same object afterwards, so settings add up:
// token_info changes the login mode and keeps the timeout that sql_info set. Options already
// present must be of the MSSQL kind, as the pointer is not checked.
core::MssqlAdvancedOptions& mssql_options(core::ConnectionInfo& info) {
  if (!info.advanced_options) info.advanced_options = core::AdvancedOptions(core::MssqlAdvancedOptions{});
  return *info.advanced_options->get_if<core::MssqlAdvancedOptions>();
}

core::ConnectionInfo sql_info(const tds_test::Peer& peer, std::string database, std::uint32_t timeout_secs) {
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Mssql;
  info.host = "localhost";
  info.port = peer.port();
  info.username = "sa";
  info.password = core::SecretString(kPassword);
  info.database = std::move(database);
  mssql_options(info).connect_timeout_secs = timeout_secs;
  return info;
}

core::ConnectionInfo token_info(const tds_test::Peer& peer, std::uint32_t timeout_secs) {
  core::ConnectionInfo info = sql_info(peer, "sales", timeout_secs);
  info.username.clear();
  info.password = core::SecretString(kToken);
  mssql_options(info).auth_mode = core::MssqlAuthMode::aad_token;
  return info;
}

zevrindb::driver_mssql::RetryTiming fast_timing() { return {.interval = 200ms, .window = 10s, .clock = nullptr}; }

zevrindb::driver_mssql::PoolSettings fast_pool() {
  zevrindb::driver_mssql::PoolSettings settings;
  settings.retry_pause = 100ms;
  return settings;
}

std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, which lets the kernel pick a free one; getsockname then reads the
  // choice back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("could not find a free loopback port");
  }
  ::close(fd);  // bound but never listening, then released: connects are refused
  return ntohs(addr.sin_port);
}

TrustPeers::TrustPeers(std::vector<const tds_test::Peer*> peers) {
  const auto bundle = dir_.path() / "cas.pem";
  // The bundle lives in dir_, so it exists as long as this object does. The stream is closed when
  // the constructor returns, so the file is complete before a caller can connect.
  std::ofstream out(bundle);
  for (const auto* peer : peers) {
    std::ifstream in(peer->ca_file);
    out << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) << "\n";
  }
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
}

TrustPeers::~TrustPeers() { ::unsetenv("SSL_CERT_FILE"); }

std::size_t thread_count() {
  std::size_t n = 0;
  // Linux keeps one directory per thread here; names starting with a dot are the "." and ".."
  // entries. If the directory cannot be opened, the count is 0.
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(dir)) n += entry->d_name[0] != '.';
    ::closedir(dir);
  }
  return n;
}

bool eventually(const std::function<bool()>& pred) { return zevrindb::testing::wait_until(pred, 10s); }

namespace {

// Every test program of the driver runs under a capture of every log event at
// every level; none may carry the password or the token.
class NoSecretInLogs : public ::testing::Environment {
 public:
  void SetUp() override { capture_ = std::make_unique<core::logging::LogCapture>(); }
  // Runs after the last test. Message and fields are joined into one text first, so a secret is
  // found in either place.
  void TearDown() override {
    for (const auto& event : capture_->events()) {
      std::string text = event.message;
      for (const auto& field : event.fields) text += " " + field.name + "=" + field.value;
      for (const char* secret : {kPassword, kToken, "Wonder#2"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << "a log event carries a secret: " << text;
      }
    }
    capture_.reset();
  }

 private:
  std::unique_ptr<core::logging::LogCapture> capture_;
};

// Registration happens during static initialisation, so linking this file into a test program is
// enough to turn the check on. GoogleTest takes ownership of the object.
[[maybe_unused]] const auto* const kNoSecretInLogs = ::testing::AddGlobalTestEnvironment(new NoSecretInLogs);

}  // namespace

std::vector<PeerRequest> requests(const tds_test::Peer& peer) {
  const std::string answer = peer.control("REQUESTS");
  auto parsed = core::json::parse(answer);
  if (!parsed || !parsed->is_array()) throw std::runtime_error("the peer's REQUESTS answer is not a JSON array");
  std::vector<PeerRequest> out;
  for (const auto& item : parsed->as_array()) {
    const auto& o = item.as_object();
    PeerRequest r;
    r.id = static_cast<int>(o.find("id")->to_int64().value());
    r.kind = o.find("kind")->as_string();
    r.sql = o.find("sql")->as_string();
    r.decl = o.find("decl")->as_string();
    for (const auto& p : o.find("params")->as_array()) {
      // A null parameter stays nullopt, which keeps it distinct from an empty string.
      r.params.push_back(p.is_null() ? std::nullopt : std::optional<std::string>(p.as_string()));
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<PeerRequest> requests_with(const tds_test::Peer& peer, const std::string& sql) {
  std::vector<PeerRequest> out;
  for (auto& r : requests(peer)) {
    if (r.sql == sql) out.push_back(std::move(r));
  }
  return out;
}

std::vector<PeerRequest> take_requests(const tds_test::Peer& peer) {
  std::vector<PeerRequest> out;
  for (auto& r : requests(peer)) {
    // Case-sensitive: a test's own "select 1" is kept.
    if (r.sql != "SELECT 1") out.push_back(std::move(r));
  }
  peer.control("CLEAR_REQUESTS");
  return out;
}

std::vector<int> closed_ids(const tds_test::Peer& peer) {
  const std::string answer = peer.control("CLOSED_IDS");
  std::vector<int> out;
  // Reads a number after the '=' and after each comma: "=3,7" gives 3 and then 7, as stoi stops at
  // the comma. Nothing after the '=' gives an empty list.
  std::size_t at = answer.find('=');
  while (at != std::string::npos && at + 1 < answer.size()) {
    out.push_back(std::stoi(answer.substr(at + 1)));
    at = answer.find(',', at + 1);
  }
  return out;
}

std::optional<core::ConnectionInfo> live_server_info() {
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // A variable that is set but empty counts as unset and takes the fallback.
    return std::string(v != nullptr && *v != '\0' ? v : fallback);
  };
  const std::string host = env("ZEVRINDB_TEST_MSSQL_HOST", "");
  if (host.empty()) return std::nullopt;
  core::ConnectionInfo info;
  info.database_type = core::DatabaseType::Mssql;
  info.host = host;
  info.port = static_cast<std::uint16_t>(std::stoi(env("ZEVRINDB_TEST_MSSQL_PORT", "1433")));
  info.username = env("ZEVRINDB_TEST_MSSQL_USER", "sa");
  info.password = core::SecretString(env("ZEVRINDB_TEST_MSSQL_PASSWORD", ""));
  mssql_options(info).trust_server_certificate = !env("ZEVRINDB_TEST_MSSQL_TRUST_CERT", "").empty();
  mssql_options(info).connect_timeout_secs = 15;
  return info;
}

std::unique_ptr<zevrindb::driver_mssql::MssqlDriver> connect_driver(const tds_test::Peer& peer) {
  return connect_driver(peer, fast_pool());
}

std::unique_ptr<zevrindb::driver_mssql::MssqlDriver> connect_driver(const tds_test::Peer& peer,
                                                                    const zevrindb::driver_mssql::PoolSettings& pool) {
  auto driver = zevrindb::driver_mssql::build(sql_info(peer), fast_timing(), pool);
  // Throws because the fixture calls this from a member initialiser, where no ASSERT can be used.
  if (!driver) throw std::runtime_error(driver.error().message());
  return std::move(*driver);
}

std::string query_text(const core::ZevrinDbError& error) {
  if (const auto* query = error.get_if<core::errors::Query>()) return query->message;
  return "(" + std::string(core::variant_name(error.kind())) + ": " + error.message() + ")";
}

}  // namespace mssql_test
