// Which ended sessions wipe, flush or leave storage alone, and which stored
// keys the sweep takes for left-over ephemeral storage.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/teardown/ephemeral_keys.hpp"
#include "lib/teardown/orphan_scan.hpp"

namespace zevrindb::sdk::teardown {
namespace {

using core::json::JsonObject;
using core::json::JsonValue;

// Both prefixes are compared byte for byte from the first character, so case counts and a prefix
// further in, as in "x_i_abc", does not. The bare prefix already passes: "inst_" is an instance
// key, "inst", one byte shorter, is not.
TEST(EphemeralKeys, PrefixesAreExactBytes) {
  const std::vector<std::pair<std::string, bool>> namespaces = {
      {"_i_0123456789ab", true},  {"_i_", true},      {"_i", false}, {"shared", false},
      {"_I_0123456789ab", false}, {"x_i_abc", false}, {"", false},
  };
  for (const auto& [text, expected] : namespaces) EXPECT_EQ(is_incognito_namespace(text), expected) << text;
  const std::vector<std::pair<std::string, bool>> keys = {
      {"inst_0123456789ab", true}, {"inst_", true},         {"inst", false},
      {"INST_abc", false},         {"0123456789ab", false}, {"", false},
  };
  for (const auto& [text, expected] : keys) EXPECT_EQ(is_instance_key(text), expected) << text;
}

// Takes a JsonValue rather than a bool so that a row can also store the string "true" under the
// flag.
JsonValue info(JsonValue incognito) { return JsonObject{{"is_incognito", std::move(incognito)}}; }

// Turns the chosen action into text, so that a table row can state its outcome as a plain string.
// std::visit needs an overload for every alternative of StorageAction; adding one there without a
// matching overload here stops the build.
std::string describe(const StorageAction& action) {
  struct {
    std::string operator()(std::monostate) const { return "nothing"; }
    std::string operator()(const WipeNamespace& a) const { return "wipe " + a.storage_namespace; }
    std::string operator()(const WipeWorkspace& a) const {
      return "wipe " + a.slot.storage_namespace + "/" + a.slot.workspace_key;
    }
    std::string operator()(const PersistSlot& a) const {
      return "persist " + a.slot.storage_namespace + "/" + a.slot.workspace_key;
    }
  } visitor;
  return std::visit(visitor, action);
}

// The rows fix the order of the choice. A boolean true flag comes first, so "_i_abc" with key
// "inst_1" loses the whole namespace, not one workspace. Next comes the "inst_" key, which wipes
// its slot alone; another key is persisted. A missing namespace gives "nothing" on the incognito
// and instance paths alike.
TEST(EphemeralKeys, StorageActionOfAnEndedSession) {
  struct Case {
    std::string name;
    JsonValue info;
    std::optional<std::string> ns;
    std::optional<std::string> key;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"incognito", info(true), "_i_abc", "h1", "wipe _i_abc"},
      {"incognito with an instance key", info(true), "_i_abc", "inst_1", "wipe _i_abc"},
      {"incognito without namespace", info(true), std::nullopt, "h1", "nothing"},
      {"\"true\" is not incognito", info("true"), "ns", "h1", "persist ns/h1"},
      {"false", info(false), "ns", "h1", "persist ns/h1"},
      {"no flag", JsonObject{}, "ns", "h1", "persist ns/h1"},
      {"instance key of five bytes", info(false), "ns", "inst_", "wipe ns/inst_"},
      {"inst is ordinary", info(false), "ns", "inst", "persist ns/inst"},
      {"instance without namespace", info(false), std::nullopt, "inst_1", "nothing"},
      {"ordinary without key", info(false), "ns", std::nullopt, "nothing"},
      {"info not an object", JsonValue("x"), "ns", "h1", "persist ns/h1"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(storage_action(c.info, c.ns, c.key)), c.expected) << c.name;
}

// Works on its own copy; sorting makes the comparisons independent of the order in which the scan
// reports its finds.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

template <typename Set>
std::vector<std::string> names(const Set& set) {
  std::vector<std::string> out;
  for (const auto& item : set) {
    // The element type decides at compile time: a plain string has no storage_namespace member, so
    // the other branch must not be instantiated for it.
    if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::string>) {
      out.push_back(item);
    } else {
      // Joined with "|", so an expected slot cannot be mistaken for a stored key, which uses "/".
      out.push_back(item.storage_namespace + "|" + item.workspace_key);
    }
  }
  return sorted(std::move(out));
}

TEST(OrphanScan, LeftOverNamespacesAndInstanceWorkspaces) {
  LiveEphemeral live;
  live.add_session(JsonObject{{"storage_namespace", "_i_live"}, {"is_incognito", true}});
  // Protects the pair, not the key alone: "other/inst_kept" is still reported below.
  live.add_session(JsonObject{{"storage_namespace", "shared"}, {"workspace_key", "inst_kept"}});
  // Counts only through "workspace_key".
  live.add_session(JsonObject{{"storage_namespace", "shared"}, {"conn_hash", "inst_hashonly"}});
  // Not incognito, so its "_i_" namespace is no live incognito namespace.
  live.add_session(JsonObject{{"storage_namespace", "_i_notflagged"}, {"is_incognito", "true"}});

  // Only the first two parts of a key matter: "shared/h1/inst_deep/workspace.json" has its "inst_"
  // part too deep to count. Several keys under one name yield one find, as the two below
  // "shared/inst_gone" do.
  const std::vector<std::string> stored = {
      "_i_live/profile.json",
      "_i_live/h1/workspace.json",
      "_i_gone/profile.json",
      "_i_gone/h1/workspace.json",
      "_i_bare",
      "_i_notflagged/profile.json",
      "_i",
      "_I_upper/profile.json",
      "shared/profile.json",
      "shared/inst_kept/workspace.json",
      "shared/inst_hashonly/workspace.json",
      "shared/inst_gone/workspace.json",
      "shared/inst_gone/other.json",
      "shared/inst_file",
      "other/inst_kept/workspace.json",
      "shared/inst/workspace.json",
      "shared/h1/inst_deep/workspace.json",
      "shared/",
  };
  const Orphans orphans = find_orphans(stored, live);
  EXPECT_EQ(names(orphans.namespaces), (std::vector<std::string>{"_i_bare", "_i_gone", "_i_notflagged"}));
  EXPECT_EQ(names(orphans.instance_slots), (std::vector<std::string>{"other|inst_kept", "shared|inst_file",
                                                                     "shared|inst_gone", "shared|inst_hashonly"}));
  // These two keys end at the name itself, with no "/" after it, so a prefix such as "_i_bare/"
  // would not match them. They are listed here in addition to their namespace or slot above.
  EXPECT_EQ(sorted(orphans.exact_keys), (std::vector<std::string>{"_i_bare", "shared/inst_file"}));
}

// With no live session at all, ordinary keys must still not count as left over; being unclaimed is
// not enough without an ephemeral prefix.
TEST(OrphanScan, NothingStoredOrNothingEphemeral) {
  const LiveEphemeral live;
  for (const std::vector<std::string>& stored :
       {std::vector<std::string>{}, std::vector<std::string>{"shared/profile.json", "3f2a/h1/workspace.json"}}) {
    const Orphans orphans = find_orphans(stored, live);
    EXPECT_TRUE(orphans.namespaces.empty());
    EXPECT_TRUE(orphans.instance_slots.empty());
    EXPECT_TRUE(orphans.exact_keys.empty());
  }
}

}  // namespace
}  // namespace zevrindb::sdk::teardown
