// The engine's group operations: identifiers, the 16-member limit (also
// under concurrent additions), workspace keys of same-target members,
// listings and resolution within the caller's group.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <barrier>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "query_execution/fake_sessions.hpp"
#include "zevrindb/sdk/connection_groups.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;
using testing::FakeEngine;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::UnorderedElementsAre;

// Drives the engine's connection groups through tokens of sessions opened on a fake engine.
// Registering a token creates a group with that token as its first member; further tokens join by
// naming the anchor, and both calls return connection identifiers that listing and resolution use
// later. The tests read the effects back from the registry behind the groups and from the
// workspace_key stored with a session. Some members are plain strings with no session opened for
// them, which is enough where only membership counts.
const std::regex kConnectionId("c_[0-9a-f]{32}");
const std::regex kGroupId("g_[0-9a-f]{32}");
const std::regex kInstanceKey("inst_[0-9a-f]{12}");
// Compared in full by the limit tests; the concurrent one also uses it to tell a refusal at the
// limit from any other error.
constexpr const char* kLimitMessage =
    "Connection group limit reached (16 open). Close a connection before opening another.";

TEST(ConnectionGroupsTest, RegistrationDrawsFreshVersion4Identifiers) {
  FakeEngine f;
  const std::string token = f.open();
  const std::string first = f.engine->connection_groups().register_connection_group(token);
  // Registering the same token twice gives two identifiers, so the identifier is drawn anew and
  // not derived from the token.
  const std::string again = f.engine->connection_groups().register_connection_group(token);
  EXPECT_TRUE(std::regex_match(first, kConnectionId)) << first;
  EXPECT_NE(first, again);
  // The 13th hex digit is the UUID version, the 17th its variant.
  EXPECT_EQ(first[2 + 12], '4') << first;
  // The variant puts binary 10 in the digit's top two bits, which leaves 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(first[2 + 16]), std::string::npos) << first;

  const auto group = f.engine->connection_groups().connections().group_of(token);
  ASSERT_TRUE(group.has_value());
  EXPECT_TRUE(std::regex_match(*group, kGroupId)) << *group;
  EXPECT_TRUE(f.engine->connection_groups().anchor_has_group(token));
  EXPECT_FALSE(f.engine->connection_groups().anchor_has_group("token-unknown"));
}

TEST(ConnectionGroupsTest, TheSixteenthMemberIsAcceptedAndTheSeventeenthRefused) {
  FakeEngine f;
  const std::string anchor = f.open();
  f.engine->connection_groups().register_connection_group(anchor);
  // The anchor is already the first member, so i = 1 to 15 fills the group to 16 and member-16
  // below is the seventeenth.
  for (int i = 1; i < 16; ++i) {
    ASSERT_TRUE(
        f.engine->connection_groups().add_connection_to_group(anchor, "member-" + std::to_string(i)).has_value())
        << i;
  }
  const auto refused = f.engine->connection_groups().add_connection_to_group(anchor, "member-16");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), core::ErrorKind::ConnectionLimitReached);
  EXPECT_EQ(refused.error().message(), kLimitMessage);
  EXPECT_EQ(f.engine->connection_groups().connections().group_pairs(anchor).size(), 16u);
  // A refusal must leave no trace: the token belongs to no group.
  EXPECT_EQ(f.engine->connection_groups().connections().group_of("member-16"), std::nullopt);
}

TEST(ConnectionGroupsTest, ConcurrentAdditionsNeverPassTheLimit) {
  FakeEngine f;
  constexpr int kAdders = 32;
  // Several rounds, as an unguarded check-then-insert passes a single one by luck.
  for (int round = 0; round < 20; ++round) {
    const std::string anchor = f.open();
    f.engine->connection_groups().register_connection_group(anchor);
    // Holds the threads until all 32 have started, so that their additions overlap.
    std::barrier start(kAdders);
    std::atomic<int> accepted = 0;
    std::atomic<int> refused = 0;
    std::vector<std::thread> adders;
    for (int i = 0; i < kAdders; ++i) {
      adders.emplace_back([&, i] {
        start.arrive_and_wait();
        const auto added =
            f.engine->connection_groups().add_connection_to_group(anchor, anchor + "-member-" + std::to_string(i));
        if (added) {
          ++accepted;
        } else if (added.error().message() == kLimitMessage) {
          // Other errors count in neither total, so the check on refused would fail if one
          // occurred.
          ++refused;
        }
      });
    }
    for (auto& adder : adders) adder.join();
    ASSERT_EQ(f.engine->connection_groups().connections().group_pairs(anchor).size(), 16u) << "round " << round;
    // With the anchor inside, 15 of the 32 additions fit and the other 17 are refused.
    ASSERT_EQ(accepted.load(), 15);
    ASSERT_EQ(refused.load(), kAdders - 15);
  }
}

TEST(ConnectionGroupsTest, ASecondConnectionToATargetGetsAWorkspaceOfItsOwn) {
  FakeEngine f;
  const std::string anchor = f.open("db.example.com", "app", "hash-app");
  f.engine->connection_groups().register_connection_group(anchor);
  // The host differs from the anchor's in letter case alone and still counts as the same target.
  const std::string same_target = f.open("DB.example.com", "app", "hash-app");
  const std::string other_target = f.open("db.example.com", "billing", "hash-billing");
  // Without a hash the member still joins, but it gets no workspace_key and adds nothing to the
  // group's hashes.
  const std::string no_hash = f.open("db.example.com", "misc", std::nullopt);

  ASSERT_TRUE(f.engine->connection_groups().add_connection_to_group(anchor, same_target).has_value());
  ASSERT_TRUE(f.engine->connection_groups().add_connection_to_group(anchor, other_target).has_value());
  ASSERT_TRUE(f.engine->connection_groups().add_connection_to_group(anchor, no_hash).has_value());

  // An instance key takes the place of hash-app here, as the anchor already holds that hash and
  // two members keyed by it would share a workspace.
  const auto instance_key = f.info_text(same_target, "workspace_key");
  ASSERT_TRUE(instance_key.has_value());
  EXPECT_TRUE(std::regex_match(*instance_key, kInstanceKey)) << *instance_key;
  EXPECT_THAT(f.info_text(other_target, "workspace_key"), Optional(std::string("hash-billing")));
  EXPECT_EQ(f.info_text(no_hash, "workspace_key"), std::nullopt);
  // The first member keeps its workspace keyed by its conn_hash.
  EXPECT_EQ(f.info_text(anchor, "workspace_key"), std::nullopt);
  // Four members give two entries: hash-app counts once though two members have it, and the one
  // without a hash is absent.
  EXPECT_THAT(f.engine->connection_groups().group_conn_hashes(anchor),
              UnorderedElementsAre("hash-app", "hash-billing"));

  // A third connection to the same target gets yet another instance key.
  const std::string third = f.open("db.example.com", "app", "hash-app");
  ASSERT_TRUE(f.engine->connection_groups().add_connection_to_group(anchor, third).has_value());
  const auto third_key = f.info_text(third, "workspace_key");
  ASSERT_TRUE(third_key.has_value());
  EXPECT_TRUE(std::regex_match(*third_key, kInstanceKey));
  EXPECT_NE(*third_key, *instance_key);
}

TEST(ConnectionGroupsTest, AnAnchorWithoutAGroupChangesNothing) {
  FakeEngine f;
  const std::string anchor = f.open();
  const std::string joining = f.open("other.example.com");
  const auto failed = f.engine->connection_groups().add_connection_to_group(anchor, joining);
  ASSERT_FALSE(failed.has_value());
  // The detail is kept in the Internal payload, while message() gives only a generic text.
  ASSERT_NE(failed.error().get_if<core::errors::Internal>(), nullptr);
  EXPECT_EQ(failed.error().get_if<core::errors::Internal>()->message,
            "additive connect: anchor session has no connection group");
  EXPECT_EQ(failed.error().message(), "Internal error");
  EXPECT_EQ(f.engine->connection_groups().connections().group_of(joining), std::nullopt);
  EXPECT_EQ(f.info_text(joining, "workspace_key"), std::nullopt);
}

TEST(ConnectionGroupsTest, ListingShowsMembersWithAnOpenSessionOnly) {
  FakeEngine f;
  const std::string anchor = f.open("pg.example.com", "sales");
  const std::string anchor_id = f.engine->connection_groups().register_connection_group(anchor);
  // Mixed case and an empty database must come back in the listing as they were given.
  const std::string member = f.open("Replica.example.com", "");
  const std::string member_id = f.engine->connection_groups().add_connection_to_group(anchor, member).value();
  // A member whose session is no longer open.
  ASSERT_TRUE(f.engine->connection_groups().add_connection_to_group(anchor, "token-ended").has_value());

  // The group has three members, but token-ended never had a session opened and is left out.
  // Asking through member instead of the anchor still gives the anchor's entry too.
  EXPECT_THAT(f.engine->connection_groups().list_group_connections(member),
              UnorderedElementsAre(ConnectionSummary{anchor_id, "postgres", "pg.example.com", "sales"},
                                   ConnectionSummary{member_id, "postgres", "Replica.example.com", ""}));
  EXPECT_THAT(f.engine->connection_groups().list_group_connections("token-unknown"), IsEmpty());
}

TEST(ConnectionGroupsTest, ResolutionStaysInsideTheCallersGroup) {
  FakeEngine f;
  const std::string anchor = f.open();
  const std::string anchor_id = f.engine->connection_groups().register_connection_group(anchor);
  const std::string member = f.open("b.example.com");
  const std::string member_id = f.engine->connection_groups().add_connection_to_group(anchor, member).value();
  const std::string stranger = f.open("c.example.com");
  const std::string stranger_id = f.engine->connection_groups().register_connection_group(stranger);
  // Has an open session but belongs to no group, unlike stranger, which has a group of its own.
  const std::string loner = f.open("d.example.com");

  const struct {
    const char* name;
    std::string caller;
    std::string connection_id;
    std::optional<std::string> token;
  } cases[] = {
      {"own connection", anchor, anchor_id, anchor},
      {"another member", anchor, member_id, member},
      {"member resolving the anchor", member, anchor_id, anchor},
      {"connection of another group", anchor, stranger_id, std::nullopt},
      {"unknown identifier", anchor, "c_00000000000000000000000000000000", std::nullopt},
      {"caller without a group", loner, anchor_id, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A token comes back only when caller and connection_id belong to the same group; stranger_id
    // exists, yet anchor cannot reach it.
    const auto resolved = f.engine->connection_groups().resolve_connection(c.caller, c.connection_id);
    if (c.token) {
      ASSERT_TRUE(resolved.has_value()) << resolved.error();
      EXPECT_EQ(*resolved, *c.token);
    } else {
      ASSERT_FALSE(resolved.has_value());
      // One text for all three refusals, so a caller cannot tell an identifier of another group
      // from one that does not exist.
      EXPECT_EQ(resolved.error().message(), "Session not found or expired");
    }
  }
}

}  // namespace
}  // namespace zevrindb::sdk
