/*
 * Checks how the endpoint record is written to and read from JSON, how the path of its file is
 * worked out, and which sidecar paths are tried. Writer and reader are tested against each other
 * by round trips, while the reader's refusals use hand-written text. The path test depends on
 * environment variables that scoped objects set, so the lifetimes of those objects decide what
 * default_discovery_path sees.
 */
#include "zevrindb/core/mcp_discovery.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "zevrindb/testing/scoped_env.hpp"

namespace zevrindb::core::mcp_discovery {
namespace {

TEST(McpDiscoveryTest, PrettyFormHasMembersInOrderAndNoFinalBreak) {
  // The quote inside the instance id forces the writer to escape it. The last member is empty and
  // must be left out of the text, not written as null.
  const McpEndpointFile record{1, 51234, 4242, "3f1c\"x", "1.4.0", std::nullopt};
  EXPECT_EQ(to_pretty_json(record),
            "{\n  \"v\": 1,\n  \"port\": 51234,\n  \"pid\": 4242,\n  \"instance_id\": \"3f1c\\\"x\",\n"
            "  \"app_version\": \"1.4.0\"\n}");
  auto back = parse_endpoint_file(to_pretty_json(record));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->port, 51234);
  EXPECT_EQ(back->instance_id, "3f1c\"x");
}

TEST(McpDiscoveryTest, ReaderRules) {
  // Members that are valid as they stand, so a refused row that ends in them fails only for what
  // is written around them. The closing brace is left to the rows.
  const std::string tail = R"("pid": 1, "instance_id": "i", "app_version": "1.4.0")";
  struct Case {
    std::string text;
    bool ok;
  };
  // A port must be a whole number that fits 16 bits, so 65536 is one too many. A repeated member
  // is refused rather than letting one of the two win, and so is text after the closing brace.
  const Case cases[] = {
      {R"({"v": 1, "port": 80, )" + tail + "}", true},
      {R"({"v": 2, "port": 80, "extra": [1], )" + tail + "}", true},  // version is the caller's check
      {R"({"v": 1, "port": 80, "instance_id": "i", "app_version": "1.4.0"})", false},
      {R"({"v": 1, "port": -1, )" + tail + "}", false},
      {R"({"v": 1, "port": 8.5, )" + tail + "}", false},
      {R"({"v": 1, "port": 65536, )" + tail + "}", false},
      {R"({"v": 1, "port": "80", )" + tail + "}", false},
      {R"({"v": 1, "port": 80, "port": 81, )" + tail + "}", false},
      {R"({"v": 1, "port": 80, )" + tail + "} x", false},
      {R"({"v": 1, "port": 80, )", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_endpoint_file(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text << (parsed ? "" : " -> " + parsed.error());
  }
}

TEST(McpDiscoveryTest, PathInTheDataFolder) {
  // Fixing HOME and clearing XDG_DATA_HOME makes the fallback /home/u/.local/share on whatever
  // machine runs the test.
  zevrindb::testing::ScopedEnv home("HOME", "/home/u");
  zevrindb::testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  // An empty setting counts as unset. A real one is used as the data folder itself, so no ZevrinDB
  // folder is added below it.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "/home/u/.local/share/ZevrinDB/mcp/endpoint.json"},
      {"", "/home/u/.local/share/ZevrinDB/mcp/endpoint.json"},
      {"/srv/zevrindb", "/srv/zevrindb/mcp/endpoint.json"},
  };
  for (const auto& [setting, path] : cases) {
    zevrindb::testing::ScopedEnv dir("ZEVRINDB_DATA_DIR", setting);
    EXPECT_EQ(default_discovery_path(), path) << setting.value_or("unset");
  }
}

TEST(McpDiscoveryTest, KeychainChoiceIsOptionalAndRoundTrips) {
  const std::string tail = R"("v": 1, "port": 80, "pid": 1, "instance_id": "i", "app_version": "1.4.0")";
  // A record without the member still reads, with no value in its place; a member of the wrong
  // type fails the whole record.
  EXPECT_EQ(parse_endpoint_file("{" + tail + "}")->keychain, std::nullopt);
  EXPECT_EQ(parse_endpoint_file("{" + tail + R"(, "keychain": "file"})")->keychain, "file");
  EXPECT_FALSE(parse_endpoint_file("{" + tail + R"(, "keychain": 1})"));
  McpEndpointFile record{1, 80, 1, "i", "1.4.0", "secret-service"};
  EXPECT_EQ(parse_endpoint_file(to_pretty_json(record))->keychain, "secret-service");
}

TEST(McpDiscoveryTest, SidecarCandidatesInOrder) {
  const auto bundle = sidecar_candidates("/Apps/Z.app/Contents/MacOS");
  EXPECT_EQ(bundle[0], "/Apps/Z.app/Contents/Resources/mcp-sidecar/zevrindb-mcp");
  EXPECT_EQ(bundle[1], "/Apps/Z.app/Contents/MacOS/mcp-sidecar/zevrindb-mcp");
  EXPECT_EQ(bundle[2], "/Apps/Z.app/Contents/MacOS/zevrindb-mcp");
  // For the root the first candidate lies directly under it, with a single slash and no Resources
  // path ahead of it.
  EXPECT_EQ(sidecar_candidates("/")[0], "/mcp-sidecar/zevrindb-mcp");
}

}  // namespace
}  // namespace zevrindb::core::mcp_discovery
