/*
 * Checks how discovery reads the endpoint file and turns it into a validated endpoint by probing
 * /api/health on a scripted local peer. The fixture supplies a file path and a Discovery that acts
 * as version 1.4.0; a test writes the file, scripts the peer where one is needed, and then makes
 * the call. Several unrelated causes share the code zevrindb_not_running, so the tests also
 * compare the logged event to tell them apart. A log capture has to exist before the call whose
 * events it is to hold.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "peer_fixture.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/mcp/discovery.hpp"
#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::mcp {
namespace {

using core::logging::Level;

// Builds a complete endpoint file. The default v of 1 is the schema version that is accepted, and
// the pid is a fixed filler that no test here compares.
std::string endpoint_json(std::uint16_t port, const std::string& instance_id, const std::string& app_version,
                          int v = 1) {
  return nlohmann::json{
      {"v", v}, {"port", port}, {"pid", 4242}, {"instance_id", instance_id}, {"app_version", app_version}}
      .dump();
}

struct Logged {
  Level level;
  std::string message;
};

// The one event discovery logged, or a failure naming what it logged.
Logged only_event(const core::logging::LogCapture& capture) {
  const auto events = capture.events("zevrindb_mcp::discovery");
  // ADD_FAILURE is used because the ASSERT macros return void and cannot stand in a function that
  // returns a value. The placeholder lets the caller carry on after the failure is recorded.
  if (events.size() != 1) {
    ADD_FAILURE() << "expected one discovery event, got " << events.size();
    return {Level::Error, ""};
  }
  return {events[0].level, events[0].message};
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // Members are initialised in the order of declaration, and each of the next two is built from
  // the one before, so this order must stay.
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "mcp" / "endpoint.json";
  Discovery discovery_{file_, "1.4.0"};
};

TEST_F(DiscoveryTest, ReadHintRefusesWhatItCannotTrust) {
  const std::string valid = endpoint_json(4000, "inst", "1.4.0");
  // The padding goes in before the closing brace, so the text stays valid JSON. The pad key and
  // its quotes add 9 bytes, which gives valid.size() + 9 + (5000 - valid.size() - 10) = 4999 bytes
  // whatever the length of valid. As unknown keys are accepted, size is the only ground for
  // refusal.
  std::string big = valid;
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string(5000 - valid.size() - 10, 'x') + "\"");
  struct Case {
    std::optional<std::string> text;  // none: no file
    Level level;
    std::string message;
  };
  // A missing pid, a port given as a string and port 70000, which is above the 16-bit limit of
  // 65535, all count as malformed. A well-formed file with v 2 gets a message of its own, and a
  // missing file is logged only at Debug.
  const Case cases[] = {
      {std::nullopt, Level::Debug, "discovery file unreadable"},
      {big, Level::Warn, "discovery file malformed"},  // the end lies past byte 4096
      {R"({"v":1,"port":4000,"instance_id":"i","app_version":"1.4.0"})", Level::Warn, "discovery file malformed"},
      {R"({"v":1,"port":"4000","pid":1,"instance_id":"i","app_version":"1.4.0"})", Level::Warn,
       "discovery file malformed"},
      {R"({"v":1,"port":70000,"pid":1,"instance_id":"i","app_version":"1.4.0"})", Level::Warn,
       "discovery file malformed"},
      {"not json", Level::Warn, "discovery file malformed"},
      {endpoint_json(4000, "inst", "1.4.0", 2), Level::Warn, "discovery file schema version not understood"},
  };
  for (const auto& c : cases) {
    // Removing the file first keeps one case's text from reaching the next, and gives the case
    // without text its missing file.
    std::filesystem::remove(file_);
    if (c.text) testing::write_file(file_, *c.text);
    core::logging::LogCapture capture;
    const auto hint = discovery_.read_hint();
    ASSERT_FALSE(hint) << c.message;
    EXPECT_EQ(hint.error().code(), "zevrindb_not_running");
    const auto logged = only_event(capture);
    EXPECT_EQ(logged.level, c.level) << c.message;
    EXPECT_EQ(logged.message, c.message);
  }
  // Guards the premise of the oversized case: if the padding ever shrank below the limit, that
  // case would no longer test size.
  EXPECT_GT(big.size(), 4096U);

  // An unknown key is ignored, and app_version "x" is no obstacle because reading the hint does
  // not compare versions.
  testing::write_file(file_, R"({"v":1,"port":4000,"pid":7,"instance_id":"i","app_version":"x","extra":[1]})");
  const auto hint = discovery_.read_hint();
  ASSERT_TRUE(hint);
  EXPECT_EQ(hint->port, 4000);
  EXPECT_EQ(hint->instance_id, "i");
}

TEST_F(DiscoveryTest, ValidatedEndpointChecksInstanceAndVersion) {
  auto peer = testing::start_peer();
  struct Case {
    int health_status;
    std::string health_body;
    std::string file_version;
    std::optional<std::string> code;  // none: validated
    std::optional<Logged> logged;
    // Empty means the message is not compared for this case.
    std::string failure_message;
  };
  const std::string fresh = R"({"status":"ok","instance_id":"inst-1"})";
  // Only major.minor has to match, so 1.4.7 passes against 1.4.0 while 1.5.0 is refused;
  // surrounding spaces do no harm, and "dev" passes with a warning. A health answer without an
  // instance_id is treated like one with the wrong id. The 503 case carries a body that would
  // otherwise validate, so it shows that the status alone is enough to refuse.
  const Case cases[] = {
      {200, fresh, "1.4.7", std::nullopt, Logged{Level::Debug, "discovery validated"}, ""},
      {200, fresh, " 1.4.0 ", std::nullopt, Logged{Level::Debug, "discovery validated"}, ""},
      {200, fresh, "dev", std::nullopt,
       Logged{Level::Warn, "version not comparable \u2014 proceeding without a skew check"}, ""},
      {200, fresh, "1.5.0", "zevrindb_version_mismatch",
       Logged{Level::Warn, "version mismatch \u2014 refusing to attach"},
       "version mismatch: zevrindb-mcp 1.4.0 cannot talk to ZevrinDB desktop 1.5.0 \u2014 both must be on the same "
       "major.minor version. Update whichever is older so the two match."},
      {200, R"({"status":"ok","instance_id":"inst-2"})", "1.4.0", "zevrindb_not_running",
       Logged{Level::Warn, "instance_id mismatch \u2014 stale discovery file"}, ""},
      {200, R"({"status":"ok"})", "1.4.0", "zevrindb_not_running",
       Logged{Level::Warn, "instance_id mismatch \u2014 stale discovery file"}, ""},
      {200, "<html>", "1.4.0", "zevrindb_not_running", std::nullopt, ""},
      {404, "", "1.4.0", "zevrindb_not_running", Logged{Level::Debug, "health probe non-200"}, ""},
      {503, fresh, "1.4.0", "zevrindb_not_running", Logged{Level::Debug, "health probe non-200"}, ""},
  };
  for (const auto& c : cases) {
    // The file names inst-1 in every case, so a mismatch of ids can come only from the scripted
    // health body.
    testing::write_file(file_, endpoint_json(peer.port(), "inst-1", c.file_version));
    testing::script(peer, "/api/health", c.health_status, c.health_body);
    core::logging::LogCapture capture;
    const auto endpoint = discovery_.validated_endpoint_blocking();
    const auto events = capture.events("zevrindb_mcp::discovery");
    if (!c.code) {
      ASSERT_TRUE(endpoint) << c.file_version << ": " << endpoint.error().message();
      EXPECT_EQ(endpoint->base_url, testing::peer_url(peer));
      EXPECT_EQ(endpoint->instance_id, "inst-1");
    } else {
      ASSERT_FALSE(endpoint) << c.health_body;
      EXPECT_EQ(endpoint.error().code(), *c.code);
      if (!c.failure_message.empty()) {
        EXPECT_EQ(endpoint.error().message(), c.failure_message);
      }
    }
    if (!c.logged) {
      EXPECT_TRUE(events.empty()) << c.health_body;
    } else {
      ASSERT_FALSE(events.empty()) << c.health_body;
      // Only the first event is compared; further ones would not fail the case. Where no event is
      // expected, the list must be empty.
      EXPECT_EQ(events.front().level, c.logged->level) << c.health_body;
      EXPECT_EQ(events.front().message, c.logged->message) << c.health_body;
    }
  }
  // The probe carries no token.
  for (const auto& request : testing::requests_seen(peer)) {
    // Runs over the requests gathered from all the cases above, the refused ones included.
    EXPECT_EQ(request["target"], "/api/health");
    EXPECT_FALSE(request["headers"].contains("authorization"));
  }
}

TEST_F(DiscoveryTest, VersionFieldsAreSanitisedAndCut) {
  auto peer = testing::start_peer();
  testing::script(peer, "/api/health", 200, R"({"instance_id":"i"})");
  // The version has 6 + 40 = 46 characters, and the newline and accented letter in the file come
  // after them. Cut to 32, it leaves "1.5.0-" and 26 letters. The minor version 5 against 4 brings
  // the refusal that carries this text.
  const std::string long_version = "1.5.0-" + std::string(40, 'r');
  testing::write_file(file_, endpoint_json(peer.port(), "i", long_version + "\n\u00e9"));
  core::logging::LogCapture capture;
  const auto endpoint = discovery_.validated_endpoint_blocking();
  ASSERT_FALSE(endpoint);
  // The error and the log event must both hold the shortened form, since each of them passes on
  // text taken from the file.
  EXPECT_EQ(endpoint.error().extra(), long_version.substr(0, 32));
  const auto events = capture.events("zevrindb_mcp::discovery");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].field("bridge"), "1.4.0");
  EXPECT_EQ(events[0].field("app"), long_version.substr(0, 32));
}

TEST_F(DiscoveryTest, ProbeFailuresAreNotRunning) {
  auto silent = testing::start_peer(/*silent=*/true);
  // Two ways to fail: nothing listens on the first port, and the second belongs to a peer started
  // as silent. The probe has to give up on that one by itself, or io.run() below would not return.
  const std::uint16_t ports[] = {testing::closed_port(), silent.port()};
  for (const auto port : ports) {
    testing::write_file(file_, endpoint_json(port, "i", "1.4.0"));
    core::logging::LogCapture capture;
    boost::asio::io_context io;
    // This exercises the coroutine form directly. co_spawn only schedules the work; io.run() then
    // drives it on this thread until nothing is left, so the future is ready when get() is called.
    auto pending = boost::asio::co_spawn(io, discovery_.validated_endpoint(), boost::asio::use_future);
    io.run();
    const auto endpoint = pending.get();
    ASSERT_FALSE(endpoint);
    EXPECT_EQ(endpoint.error().code(), "zevrindb_not_running");
    const auto logged = only_event(capture);
    EXPECT_EQ(logged.level, Level::Debug);
    EXPECT_EQ(logged.message, "health probe failed");
  }
}

TEST_F(DiscoveryTest, ProbeIgnoresProxyVariables) {
  auto peer = testing::start_peer();
  // Both proxy variables point at this second peer. A probe that honoured them would show up in
  // its list of requests, while only the real peer is scripted with a matching instance id.
  auto trap = testing::start_peer();
  testing::script(peer, "/api/health", 200, R"({"instance_id":"i"})");
  testing::write_file(file_, endpoint_json(peer.port(), "i", "1.4.0"));
  const zevrindb::testing::ScopedEnv http_proxy("http_proxy", testing::peer_url(trap));
  const zevrindb::testing::ScopedEnv all_proxy("all_proxy", testing::peer_url(trap));
  ASSERT_TRUE(discovery_.validated_endpoint_blocking());
  EXPECT_TRUE(testing::requests_seen(trap).empty());
}

}  // namespace
}  // namespace zevrindb::mcp
