// Looking sessions up, watching their active flag, and placing a new session
// beside or instead of the caller's one.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "teardown/common.hpp"
#include "zevrindb/sdk/connection_groups.hpp"
#include "zevrindb/sdk/teardown.hpp"

namespace zevrindb::sdk::teardown_tests {
namespace {

// The tests look sessions up through the three teardown calls and attach new sessions beside or in
// place of an anchor. They rely on the rig's clock and stored records, so idle time passes without
// real waiting. The `Attach` tests reuse this fixture and add the connection groups: each case
// connects an anchor, perhaps registers it in a group, connects a new session, and passes both to
// `attach_session`. The session table and the group table are then checked together, as both have
// to agree on who is left.
class Lookup : public ::testing::Test {
 protected:
  std::shared_ptr<DriverLog> drivers = std::make_shared<DriverLog>();
  EngineRig rig{recording_rig(drivers)};
  ZevrinDb& engine = *rig.engine;
};

TEST_F(Lookup, LapsedRecordIsRemovedByGetButLeftByExists) {
  const std::string asked = rig.connect(postgres_record());
  const std::string looked_up = rig.connect(postgres_record());
  // Both sessions lapse together, so the difference seen below comes only from the call used on
  // each.
  rig.lapse();

  EXPECT_FALSE(rig.run(engine.teardown().session_exists(asked)));
  // This lookup fails and also deletes the lapsed record, which is why the cleanup at the end
  // finds one record and not two.
  auto got = rig.run(engine.teardown().get_session(looked_up));
  ASSERT_FALSE(got);
  EXPECT_TRUE(is_session_not_found(got.error()));
  EXPECT_EQ(got.error().message(), "Session not found or expired");
  // Only the record that `session_exists` left behind is still stored.
  EXPECT_EQ(rig.run(rig.store->cleanup_expired()).value(), 1u);
}

TEST_F(Lookup, GetRenewsTheIdleTime) {
  const std::string token = rig.connect(postgres_record());
  for (int i = 0; i < 3; ++i) {
    // The steps add up to 2100 ms, but each lookup restarts the idle time, so no more than 700 ms
    // ever pass between two uses.
    rig.clock->advance(std::chrono::milliseconds(700));
    auto got = rig.run(engine.teardown().get_session(token));
    ASSERT_TRUE(got) << "lookup " << i;
    EXPECT_EQ(got->as_object().find("database")->as_string(), "app");
  }
  EXPECT_TRUE(rig.run(engine.teardown().session_exists(token)));
}

TEST_F(Lookup, ActiveFlagClonedBeforeDisconnectReadsFalseAfterIt) {
  const std::string token = rig.connect(postgres_record());
  // The caller holds its own handle on the flag, so it can still be read after the session has
  // left the table, when a new lookup fails.
  auto flag = engine.teardown().session_active_flag(token);
  ASSERT_TRUE(flag);
  EXPECT_TRUE((*flag)->load());

  ASSERT_TRUE(rig.run(engine.teardown().disconnect(token)));
  EXPECT_FALSE((*flag)->load());
  auto after = engine.teardown().session_active_flag(token);
  ASSERT_FALSE(after);
  EXPECT_TRUE(is_session_not_found(after.error()));
}

class Attach : public Lookup {
 protected:
  bool live(const std::string& token) { return engine.teardown().session_active_flag(token).has_value(); }
};

TEST_F(Attach, EveryCombinationOfGroupingAnchorAndAdditive) {
  enum class Anchor { None, Ungrouped, Grouped };
  enum class Expect { NoGroup, NewGroup, AnchorsGroup };
  // `anchor_kept` has no effect in rows without an anchor, as the check on it is skipped there.
  struct Case {
    bool grouping;
    Anchor anchor;
    bool additive;
    bool anchor_kept;
    Expect group;
  };
  // With grouping off, no group is made and an anchor stays only if the attach is additive. With
  // grouping on, the new session joins the anchor's group only if the attach is additive and the
  // anchor has one. An additive attach to an ungrouped anchor therefore still closes the anchor
  // and starts a new group.
  const std::vector<Case> cases = {
      {false, Anchor::None, false, true, Expect::NoGroup},
      {false, Anchor::None, true, true, Expect::NoGroup},
      {false, Anchor::Grouped, false, false, Expect::NoGroup},
      {false, Anchor::Ungrouped, false, false, Expect::NoGroup},
      {false, Anchor::Grouped, true, true, Expect::NoGroup},
      {true, Anchor::None, false, true, Expect::NewGroup},
      {true, Anchor::None, true, true, Expect::NewGroup},
      {true, Anchor::Grouped, false, false, Expect::NewGroup},
      {true, Anchor::Ungrouped, true, false, Expect::NewGroup},
      {true, Anchor::Grouped, true, true, Expect::AnchorsGroup},
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "row " << row++);
    std::optional<std::string> anchor;
    std::optional<std::string> anchor_group;
    if (c.anchor != Anchor::None) {
      anchor = rig.connect(postgres_record("anchor.example.com"));
      if (c.anchor == Anchor::Grouped) {
        engine.connection_groups().register_connection_group(*anchor);
        // Remembered before the attach, so that later checks can tell the anchor's group from a
        // new one.
        anchor_group = engine.connection_groups().connections().group_of(*anchor);
      }
    }
    const std::string token = rig.connect(postgres_record("new.example.com"));
    auto attached = rig.run(engine.teardown().attach_session(anchor, token, c.additive, c.grouping));
    ASSERT_TRUE(attached) << attached.error().debug();

    EXPECT_TRUE(live(token));
    const auto group = engine.connection_groups().connections().group_of(token);
    switch (c.group) {
      case Expect::NoGroup:
        EXPECT_FALSE(attached->has_value());
        EXPECT_FALSE(group);
        break;
      case Expect::NewGroup:
        ASSERT_TRUE(attached->has_value());
        ASSERT_TRUE(group);
        // This says something only when the anchor was grouped; otherwise `anchor_group` is empty
        // and differs from any real group.
        EXPECT_NE(group, anchor_group);
        // The double dereference unwraps the result and then the optional inside it. The value
        // must lead back to the new session.
        EXPECT_EQ(engine.connection_groups().resolve_connection(token, **attached).value_or(""), token);
        break;
      case Expect::AnchorsGroup:
        ASSERT_TRUE(attached->has_value());
        EXPECT_EQ(group, anchor_group);
        break;
    }
    if (anchor) {
      EXPECT_EQ(live(*anchor), c.anchor_kept);
      EXPECT_EQ(rig.run(engine.teardown().session_exists(*anchor)), c.anchor_kept);
      if (c.anchor_kept && anchor_group) {
        EXPECT_EQ(engine.connection_groups().connections().group_of(*anchor), anchor_group);
      }
    }
  }
}

TEST_F(Attach, RefusedSeventeenthConnectionLeavesNoTrace) {
  const std::string anchor = rig.connect(postgres_record());
  engine.connection_groups().register_connection_group(anchor);
  const auto group = engine.connection_groups().connections().group_of(anchor);
  // The anchor is the first member, so 15 more fill the group to its limit of 16.
  for (int i = 0; i < 15; ++i) {
    const std::string member = rig.connect(postgres_record());
    ASSERT_TRUE(rig.run(engine.teardown().attach_session(anchor, member, true, true)).value());
  }
  ASSERT_EQ(engine.connection_groups().connections().group_pairs(anchor).size(), 16u);

  // Connecting still works at the limit; it is the attach that refuses, and it must then end the
  // session that was already open.
  const std::string refused = rig.connect(postgres_record());
  auto attached = rig.run(engine.teardown().attach_session(anchor, refused, true, true));
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().message(),
            "Connection group limit reached (16 open). Close a connection before opening another.");
  EXPECT_FALSE(live(refused));
  EXPECT_FALSE(rig.run(engine.teardown().session_exists(refused)));
  EXPECT_FALSE(engine.connection_groups().connections().group_of(refused));
  EXPECT_TRUE(live(anchor));
  // The refusal must not disturb the existing group: the same group, still with 16 members.
  EXPECT_EQ(engine.connection_groups().connections().group_of(anchor), group);
  EXPECT_EQ(engine.connection_groups().connections().group_pairs(anchor).size(), 16u);
}

}  // namespace
}  // namespace zevrindb::sdk::teardown_tests
