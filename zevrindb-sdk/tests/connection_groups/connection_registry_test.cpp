// The connection registry on its own: membership, removal of emptied groups,
// the listing's JSON form, and membership changes racing each other.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/sdk/connection_registry.hpp"

namespace zevrindb::sdk {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::UnorderedElementsAre;
using Member = ConnectionRegistry::Member;

// Checks a registry that ties a group, a connection identifier and a token together and can be
// searched by each of them. Insertions fill it, removal by token takes a member out and reports
// the group it left, and the lookups then show what remains. Two of the tests change membership
// from several threads and look at the registry after joining them, so the state they check is
// final. The last test covers the summary's JSON text and uses no registry.
TEST(ConnectionRegistryTest, MembersAreFoundThroughAnyTokenOfTheirGroupOnly) {
  ConnectionRegistry registry;
  registry.insert("g_1", "c_a", "tok-a");
  registry.insert("g_1", "c_b", "tok-b");
  registry.insert("g_2", "c_x", "tok-x");

  EXPECT_THAT(registry.group_of("tok-a"), Optional(std::string("g_1")));
  EXPECT_THAT(registry.group_of("tok-x"), Optional(std::string("g_2")));
  EXPECT_EQ(registry.group_of("tok-unknown"), std::nullopt);

  EXPECT_THAT(registry.group_pairs("tok-b"), UnorderedElementsAre(Member{"c_a", "tok-a"}, Member{"c_b", "tok-b"}));
  EXPECT_THAT(registry.group_pairs("tok-x"), ElementsAre(Member{"c_x", "tok-x"}));
  EXPECT_THAT(registry.group_pairs("tok-unknown"), IsEmpty());

  EXPECT_THAT(registry.record("c_b"), Optional(ConnRecord{"g_1", "tok-b"}));
  EXPECT_EQ(registry.record("c_none"), std::nullopt);
  const auto any = registry.any_member_token("g_1");
  ASSERT_TRUE(any.has_value());
  EXPECT_TRUE(*any == "tok-a" || *any == "tok-b") << *any;
  EXPECT_EQ(registry.any_member_token("g_none"), std::nullopt);
}

TEST(ConnectionRegistryTest, RemovingTheLastMemberRemovesTheGroup) {
  ConnectionRegistry registry;
  registry.insert("g_1", "c_a", "tok-a");
  registry.insert("g_1", "c_b", "tok-b");

  // Removing an unknown token reports no group and leaves the existing members where they were.
  EXPECT_EQ(registry.remove_by_token("tok-unknown"), std::nullopt);
  EXPECT_THAT(registry.group_pairs("tok-a"), UnorderedElementsAre(Member{"c_a", "tok-a"}, Member{"c_b", "tok-b"}));

  EXPECT_THAT(registry.remove_by_token("tok-a"), Optional(std::string("g_1")));
  EXPECT_EQ(registry.group_of("tok-a"), std::nullopt);
  EXPECT_EQ(registry.record("c_a"), std::nullopt);
  EXPECT_THAT(registry.group_pairs("tok-b"), ElementsAre(Member{"c_b", "tok-b"}));
  EXPECT_THAT(registry.any_member_token("g_1"), Optional(std::string("tok-b")));
  // A second removal of the same token finds nothing and does not disturb c_b, which is still in
  // the group.
  EXPECT_EQ(registry.remove_by_token("tok-a"), std::nullopt);

  EXPECT_THAT(registry.remove_by_token("tok-b"), Optional(std::string("g_1")));
  EXPECT_EQ(registry.any_member_token("g_1"), std::nullopt);
  EXPECT_THAT(registry.group_pairs("tok-b"), IsEmpty());
}

TEST(ConnectionRegistryTest, ARegisteredTokenMovesToItsNewestConnection) {
  ConnectionRegistry registry;
  registry.insert("g_1", "c_old", "tok");
  registry.insert("g_1", "c_new", "tok");
  // The token names the new connection; the old record stays until its own removal.
  EXPECT_THAT(registry.group_pairs("tok"), UnorderedElementsAre(Member{"c_old", "tok"}, Member{"c_new", "tok"}));
  // Removal follows the token to c_new alone; c_old keeps its record although the token it names
  // has been removed.
  EXPECT_THAT(registry.remove_by_token("tok"), Optional(std::string("g_1")));
  EXPECT_EQ(registry.record("c_new"), std::nullopt);
  EXPECT_THAT(registry.record("c_old"), Optional(ConnRecord{"g_1", "tok"}));
}

// A member added while the last one leaves must survive: the emptied group is
// removed under the same lock as the emptiness test.
TEST(ConnectionRegistryTest, AMemberJoiningWhileTheLastOneLeavesIsKept) {
  ConnectionRegistry registry;
  for (int round = 0; round < 300; ++round) {
    // A new group for each round, so it starts with the leaving member alone and that removal can
    // empty it.
    const std::string group = "g_" + std::to_string(round);
    const std::string leaving = "leave-" + std::to_string(round);
    const std::string joining = "join-" + std::to_string(round);
    registry.insert(group, "c_l" + std::to_string(round), leaving);

    std::barrier start(2);
    std::thread remover([&] {
      start.arrive_and_wait();
      registry.remove_by_token(leaving);
    });
    start.arrive_and_wait();
    registry.insert(group, "c_j" + std::to_string(round), joining);
    // Joined before the assertions, as a failing one returns from the test while the thread could
    // still be using this round's strings.
    remover.join();

    // Both orders end alike: if the join comes first, the group drops from two members to one; if
    // the leave comes first, the group is removed and the insertion creates it again. Either way
    // only the joining token remains.
    ASSERT_THAT(registry.any_member_token(group), Optional(joining)) << "round " << round;
    ASSERT_THAT(registry.group_pairs(joining), ElementsAre(Member{"c_j" + std::to_string(round), joining}));
  }
}

TEST(ConnectionRegistryTest, ConcurrentJoinsAndLeavesKeepEveryInvariant) {
  ConnectionRegistry registry;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while earlier threads run.
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        const std::string token = "t" + std::to_string(t) + "-" + std::to_string(i);
#pragma GCC diagnostic pop
        registry.insert("g_shared", "c_" + token, token);
        // Every other member leaves again at once.
        if (i % 2 == 0) registry.remove_by_token(token);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // t0-1 has an odd index and so never left, which makes it a usable key to the shared group.
  const auto members = registry.group_pairs("t0-1");
  // Each thread keeps the 150 odd indices of its 300, so 8 * 300 / 2 = 1200 members remain.
  EXPECT_EQ(members.size(), static_cast<std::size_t>(kThreads * kPerThread / 2));
  for (const auto& [connection_id, token] : members) {
    // The identifier was built from the token, so a pair mixed up between threads would show here.
    EXPECT_EQ(connection_id, "c_" + token);
    EXPECT_THAT(registry.group_of(token), Optional(std::string("g_shared")));
  }
}

TEST(ConnectionSummaryTest, JsonHasTheFourTextsInOrder) {
  const struct {
    ConnectionSummary summary;
    const char* json;
  } cases[] = {
      {{"c_0123", "mssql", "sql.example.com", "sales"},
       R"({"connection_id":"c_0123","database_type":"mssql","host":"sql.example.com","database":"sales"})"},
      {{"c_1", "sqlite", "/tmp/a \"b\".db", ""},
       R"({"connection_id":"c_1","database_type":"sqlite","host":"/tmp/a \"b\".db","database":""})"},
  };
  // Compared as exact text, which fixes the field order, the lack of spaces, the escaped quotes,
  // the plain slashes and an empty database written as "" rather than left out.
  for (const auto& c : cases) EXPECT_EQ(core::json::to_compact(c.summary), c.json);
}

}  // namespace
}  // namespace zevrindb::sdk
