#include "mongo_test_support.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "zevrindb/driver_mongodb/factory.hpp"
#include "zevrindb/testing/line_exchange.hpp"

namespace mongo_test {

namespace {

std::string line_starting(zevrindb::testing::ScriptedPeer& peer, const std::string& prefix) {
  for (int i = 0; i < 20; ++i) {
    std::string line = peer.read_line(30000);
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  }
  throw std::runtime_error("the MongoDB stand-in never printed " + prefix);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

StandIn::StandIn(const PeerOptions& options) {
  std::vector<std::string> argv = {
      zevrindb::testing::python_interpreter(),
      (zevrindb::testing::source_root() / "zevrindb-driver-mongodb/tests/peer/mongo_standin.py").string()};
  for (const auto& user : options.users) {
    argv.push_back("--user");
    argv.push_back(user);
  }
  for (const auto& mechanism : options.mechanisms) {
    argv.push_back("--mechanism");
    argv.push_back(mechanism);
  }
  if (options.tls) {
    tls_dir_ = std::make_unique<zevrindb::testing::TempDir>();
    argv.push_back("--tls-dir");
    argv.push_back(tls_dir_->path().string());
  }
  process_ = std::make_unique<zevrindb::testing::ScriptedPeer>(argv, 30000);
  control_port_ = static_cast<std::uint16_t>(std::stoi(line_starting(*process_, "CONTROL ")));
  if (options.tls) {
    tls_port_ = static_cast<std::uint16_t>(std::stoi(line_starting(*process_, "TLS ")));
    std::ifstream ca(line_starting(*process_, "CA "));
    std::stringstream text;
    text << ca.rdbuf();
    ca_pem_ = text.str();
  }
}

nlohmann::json StandIn::control(const nlohmann::json& request) const {
  const std::string answer = zevrindb::testing::exchange_line(control_port_, request.dump(), 30000);
  auto parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || parsed.contains("error")) {
    throw std::runtime_error("the stand-in's control port refused " + request.dump() + ": " + answer);
  }
  return parsed;
}

nlohmann::json StandIn::requests() const { return control({{"op", "requests"}})["requests"]; }

std::vector<nlohmann::json> StandIn::requests_named(const std::string& command) const {
  std::vector<nlohmann::json> out;
  for (const auto& request : requests()) {
    if (lower(request["command"].get<std::string>()) == lower(command)) out.push_back(request);
  }
  return out;
}

void StandIn::fail(const std::string& command, int code, const std::string& errmsg) const {
  control({{"op", "fail"}, {"command", command}, {"code", code}, {"errmsg", errmsg}});
}

void StandIn::fail_mode(const std::string& command, const std::string& mode) const {
  control({{"op", "fail"}, {"command", command}, {"mode", mode}});
}

void StandIn::seed(const std::string& db, const std::string& collection, const std::string& documents) const {
  control({{"op", "seed"}, {"db", db}, {"collection", collection}, {"documents", documents}});
}

zevrindb::core::ConnectionInfo info_for(std::uint16_t port, std::string database) {
  zevrindb::core::ConnectionInfo info;
  info.database_type = zevrindb::core::DatabaseType::MongoDb;
  info.host = "127.0.0.1";
  info.port = port;
  info.database = std::move(database);
  info.ssl_mode = zevrindb::core::SslMode::disable;
  return info;
}

zevrindb::driver_mongodb::ClientLimits short_limits() {
  zevrindb::driver_mongodb::ClientLimits limits;
  limits.connect_timeout = std::chrono::seconds(2);
  limits.server_selection_timeout = std::chrono::seconds(2);
  limits.socket_timeout = std::chrono::seconds(5);
  return limits;
}

std::unique_ptr<zevrindb::driver_mongodb::MongoDbDriver> open_driver(const zevrindb::core::ConnectionInfo& info) {
  auto driver = zevrindb::driver_mongodb::build_driver(info, zevrindb::driver_mongodb::ClientLimits{});
  if (!driver) throw std::runtime_error("build_driver failed: " + driver.error().message());
  return std::move(*driver);
}

}  // namespace mongo_test
