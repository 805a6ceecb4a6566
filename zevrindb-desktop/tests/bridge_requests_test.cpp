// What the page may ask of the window bridge: dialog arguments and pop-out
// windows, checked before anything is shown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "file_dialogs.hpp"
#include "popout_windows.hpp"

namespace zevrindb_desktop {
namespace {

using nlohmann::json;

// An empty argument object is valid: the title falls back to "Open File", and filters and proposed
// path stay empty. Given extensions keep their order and case, so "sql" and "SQL" both remain.
TEST(DialogRequestTest, ReadsFiltersTitleAndProposal) {
  auto open = read_dialog_request(json::object(), false, "open_file_dialog");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->title, "Open File");
  EXPECT_TRUE(open->filters.empty());
  EXPECT_FALSE(open->default_path);

  auto save = read_dialog_request(json::parse(R"({"title": "Export", "defaultPath": "/home/u/q.sql",
                      "filters": [{"name": "SQL", "extensions": ["sql", "SQL"]},
                                  {"name": "CSV", "extensions": ["csv"]}]})"),
                                  true, "save_file_dialog");
  ASSERT_TRUE(save);
  EXPECT_TRUE(save->save);
  EXPECT_EQ(save->title, "Export");
  EXPECT_EQ(save->default_path, "/home/u/q.sql");
  ASSERT_EQ(save->filters.size(), 2u);
  EXPECT_EQ(save->filters[0].name, "SQL");
  EXPECT_EQ(save->filters[0].extensions, (std::vector<std::string>{"sql", "SQL"}));
}

// Each case breaks one argument, and the error must name that argument and the command. A fault
// deep inside a filter is still reported as "filters", not by its inner key.
TEST(DialogRequestTest, RefusesMalformedArguments) {
  struct Case {
    const char* args;
    const char* argument;
  };
  // Extensions are bare names. One with a leading dot, a star or a bracket would change the
  // meaning of a glob such as the one extension_pattern builds.
  const Case cases[] = {
      {R"({"title": 5})", "title"},
      {R"({"defaultPath": ["a"]})", "defaultPath"},
      {R"({"filters": "sql"})", "filters"},
      {R"({"filters": [{"extensions": ["sql"]}]})", "filters"},
      {R"({"filters": [{"name": "SQL", "extensions": []}]})", "filters"},
      {R"({"filters": [{"name": "SQL", "extensions": [".sql"]}]})", "filters"},
      {R"({"filters": [{"name": "All", "extensions": ["*"]}]})", "filters"},
      {R"({"filters": [{"name": "SQL", "extensions": ["s[q]l"]}]})", "filters"},
      {R"({"filters": [{"name": "SQL", "extensions": [7]}]})", "filters"},
  };
  for (const auto& c : cases) {
    auto request = read_dialog_request(json::parse(c.args), true, "save_file_dialog");
    ASSERT_FALSE(request) << c.args;
    EXPECT_EQ(request.error(), std::string("invalid args `") + c.argument + "` for command `save_file_dialog`");
  }
}

// A letter becomes a bracket pair with lower case first, whichever case came in, and a digit stays
// as it is.
TEST(DialogRequestTest, ExtensionPatternMatchesAnyCase) {
  EXPECT_EQ(extension_pattern("sql"), "*.[sS][qQ][lL]");
  EXPECT_EQ(extension_pattern("Mp4"), "*.[mM][pP]4");
}

TEST(PopoutWindowTest, LabelsFromConnectionIds) {
  EXPECT_EQ(popout_label("c1").value(), "zevrindb-popout-c1");
  EXPECT_EQ(popout_label("0b6f3c1e-9a7d-4c2b-8e1f-2d3c4b5a6978").value(),
            "zevrindb-popout-0b6f3c1e-9a7d-4c2b-8e1f-2d3c4b5a6978");
  // The last id has 129 characters, one more than the longest accepted, which the check after the
  // loop covers with 128.
  for (const std::string& id :
       std::vector<std::string>{"", "a/b", "a b", "a\nb", "../main", "x'); alert(1); ('", std::string(129, 'a')}) {
    EXPECT_FALSE(popout_label(id)) << id;
  }
  EXPECT_TRUE(popout_label(std::string(128, 'a')));
}

// An own path starts with exactly one slash. Two slashes name another host, and browsers read a
// backslash in a web address as a slash, so "/\" would leave the origin too. A raw space, tab or
// newline is refused, while the encoded "%20" passes.
TEST(PopoutWindowTest, PagesStayOnTheOwnOrigin) {
  struct Case {
    const char* path;
    bool own;
  };
  const Case cases[] = {
      {"/explorer?popout=c1", true},
      {"/explorer?popout=c%201&pschema=public", true},
      {"/", true},
      {"//evil.example/explorer", false},
      {"http://evil.example/", false},
      {"explorer", false},
      {"", false},
      {"/\\evil.example", false},
      {"/a b", false},
      {"/a\tb", false},
      {"/a\nb", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page_path(c.path), c.own) << c.path;
}

}  // namespace
}  // namespace zevrindb_desktop
