// The bridge's launch-key check under guessing: wrong keys are held off per
// caller address, and the right key, which every local process's page shares
// the address with, passes all along.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "headless_bridge.hpp"
#include "zevrindb/core/logging.hpp"
#include "zevrindb/server/ui_approval.hpp"

namespace zevrindb_desktop {
namespace {

namespace server = zevrindb::server;
using namespace std::chrono_literals;

constexpr std::string_view kOrigin = "http://127.0.0.1:4100";

class LaunchKeyTest : public ::testing::Test {
 protected:
  LaunchKeyTest() { bridge.set_origin(std::string(kOrigin)); }

  unsigned mint(std::string_view key, std::string ip = "127.0.0.1") {
    server::Request request(server::Method::Post, "/api/desktop/bridge/mint_ui_approval_token");
    request.headers.add("origin", std::string(kOrigin));
    request.headers.add(std::string(HeadlessBridge::kKeyHeader), std::string(key));
    request.peer = {std::move(ip), 50000};
    return bridge.answer("mint_ui_approval_token", request).status;
  }
  std::string wrong() const {
    std::string key = bridge.launch_key();
    key.back() = key.back() == 'A' ? 'B' : 'A';
    return key;
  }

  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
  HeadlessBridge bridge{std::make_shared<server::UiApprovalTokens>(), [this] { return now; }};
};

TEST_F(LaunchKeyTest, AFewWrongKeysAreAnsweredThenTheAddressIsHeldOff) {
  for (int i = 0; i < LaunchKeyAttempts::kFreePerSecond; ++i) EXPECT_EQ(mint(wrong()), 401u) << i;
  EXPECT_EQ(mint(wrong()), 401u);  // the one over the allowance starts the hold
  // Held: wrong keys are refused unread, the right one still passes, and
  // passing lifts nobody's hold.
  EXPECT_EQ(mint(wrong()), 429u);
  EXPECT_EQ(mint(""), 429u);
  EXPECT_EQ(mint(bridge.launch_key()), 200u);
  EXPECT_EQ(mint(wrong()), 429u);
  // Another address is not held.
  EXPECT_EQ(mint(wrong(), "127.0.0.2"), 401u);
  now += LaunchKeyAttempts::kFirstHold;
  EXPECT_EQ(mint(wrong()), 401u);
  EXPECT_EQ(mint(bridge.launch_key()), 200u);
}

TEST_F(LaunchKeyTest, AFloodIsHeldOffLongerEachTimeWhileTheRightKeyPasses) {
  zevrindb::core::logging::LogCapture capture;
  int answered = 0;
  // Guessing as fast as it can for ten seconds of the clock, while the page
  // asks with the right key now and then.
  for (int i = 0; i < 10'000; ++i) {
    if (mint(wrong()) == 401u) ++answered;
    if (i % 500 == 250) {
      EXPECT_EQ(mint(bridge.launch_key()), 200u) << i;
    }
    now += 1ms;
  }
  // Each hold doubles (1 s, 2 s, 4 s ...): few guesses were looked at.
  EXPECT_LE(answered, 4 * (LaunchKeyAttempts::kFreePerSecond + 1)) << answered;
  // The log gets a line per hold, not per guess.
  std::size_t warnings = 0;
  for (const auto& event : capture.events()) warnings += event.level >= zevrindb::core::logging::Level::Warn;
  EXPECT_LE(warnings, 5u);
  EXPECT_EQ(mint(wrong()), 429u);
  EXPECT_EQ(mint(bridge.launch_key()), 200u);
  now += LaunchKeyAttempts::kLongestHold;
  // A quiet minute forgave the address: a slip afterwards is no flood.
  EXPECT_EQ(mint(wrong()), 401u);
  EXPECT_EQ(mint(bridge.launch_key()), 200u);
}

}  // namespace
}  // namespace zevrindb_desktop
