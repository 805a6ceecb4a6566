/*
 * Checks the manifest parser, first on the embedded text and then on small hand-written texts. The
 * released list is compared as a whole, order included, so adding, removing or moving a tool in
 * the embedded manifest means changing the expected list as well.
 */
#include <gtest/gtest.h>

#include "zevrindb/mcp/manifest.hpp"

namespace zevrindb::mcp {
namespace {

TEST(Manifest, EmbeddedTextListsTheFourteenReleasedToolsInOrder) {
  const auto manifest = parse_manifest(embedded_manifest_text());
  ASSERT_TRUE(manifest) << manifest.error();
  const std::vector<std::string> expected = {"list_connections", "connect",         "disconnect",  "list_databases",
                                             "switch_database",  "list_schemas",    "list_tables", "describe_table",
                                             "get_ddl",          "get_graph",       "query",       "perf_snapshot",
                                             "perf_processes",   "perf_top_queries"};
  EXPECT_EQ(manifest->tools.released, expected);
  EXPECT_TRUE(manifest->tools.dev.empty());
}

TEST(Manifest, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
    std::size_t released;
    std::size_t dev;
  };
  // The released list must be present but may be empty, whereas a missing dev list reads as empty.
  // Unknown keys and tables are ignored, as "other" and [extra] show: that text gives 0 released
  // and 1 dev. A wrong type, a repeated key or broken syntax refuses the whole text.
  const Case cases[] = {
      {"# only a comment\n[tools]\nreleased = [\"a\", \"b\"]\n", true, 2, 0},
      {"[tools]\nreleased = []\ndev = [\"x\"]\nother = 3\n[extra]\nk = 1\n", true, 0, 1},
      {"[tools]\nreleased = [\"a\"]\nreleased = [\"b\"]\n", false, 0, 0},  // a key given twice
      {"[tools]\ndev = []\n", false, 0, 0},                                // no released list
      {"released = [\"a\"]\n", false, 0, 0},                               // no tools table
      {"[tools]\nreleased = [1]\n", false, 0, 0},
      {"[tools]\nreleased = \"a\"\n", false, 0, 0},
      {"[tools\nreleased = []\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto manifest = parse_manifest(c.text);
    ASSERT_EQ(manifest.has_value(), c.ok) << c.text;
    if (!c.ok) {
      // A refusal has to say something, but the wording is left open.
      EXPECT_FALSE(manifest.error().empty()) << c.text;
      continue;
    }
    EXPECT_EQ(manifest->tools.released.size(), c.released) << c.text;
    EXPECT_EQ(manifest->tools.dev.size(), c.dev) << c.text;
  }
}

}  // namespace
}  // namespace zevrindb::mcp
