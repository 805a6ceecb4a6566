/*
 * Checks the life of approval tokens against a clock moved by hand, so no test has to sleep. Each
 * test mints tokens from a fresh store and presents them again, after time has passed, after newer
 * ones were minted, or slightly altered.
 */
#include "zevrindb/server/ui_approval.hpp"
#include "zevrindb/testing/manual_clock.hpp"

#include <gtest/gtest.h>

namespace zevrindb::server {
namespace {

using namespace std::chrono_literals;

class UiApprovalTest : public ::testing::Test {
 protected:
  // Declared before the token store, which is built from it.
  std::shared_ptr<zevrindb::testing::ManualClock> clock = std::make_shared<zevrindb::testing::ManualClock>(7s);
  UiApprovalTokens tokens{clock};
};

TEST_F(UiApprovalTest, TokensLiveThirtySecondsAndSurviveChecks) {
  const std::string token = tokens.mint();
  EXPECT_EQ(token.size(), 43u);
  clock->advance(29s);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tokens.check(token));
  // At exactly 30 seconds the token is dead, so the limit itself is excluded.
  clock->advance(1s);
  EXPECT_FALSE(tokens.check(token));
}

TEST_F(UiApprovalTest, OnlyTheNewest32AreLive) {
  std::vector<std::string> minted;
  for (int i = 0; i < 33; ++i) minted.push_back(tokens.mint());
  EXPECT_FALSE(tokens.check(minted[0]));
  for (std::size_t i = 1; i < minted.size(); ++i) EXPECT_TRUE(tokens.check(minted[i])) << i;
}

TEST_F(UiApprovalTest, NearMissesAreRefused) {
  const std::string token = tokens.mint();
  std::string last_changed = token;
  // Picks a letter that differs from the present one, so the copy is sure to be wrong.
  last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
  for (const std::string& presented : {last_changed, token.substr(0, token.size() - 1), std::string(), token + "x"}) {
    EXPECT_FALSE(tokens.check(presented)) << "'" << presented << "'";
  }
  EXPECT_TRUE(tokens.check(token));
}

}  // namespace
}  // namespace zevrindb::server
