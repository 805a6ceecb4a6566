#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "integration/route_test_base.hpp"
#include "integration/session_env.hpp"
#include "support/scoped_env.hpp"
#include "zevrindb/sdk/connection_groups.hpp"

namespace zevrindb::server::testing {
namespace {

namespace fs = std::filesystem;
using zevrindb::testing::TempDir;

// A SQLite file as another program sees it.
class SqliteFile {
 public:
  explicit SqliteFile(const fs::path& path, int flags = SQLITE_OPEN_READONLY) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, flags, nullptr), SQLITE_OK) << path;
  }
  ~SqliteFile() { sqlite3_close(db_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // The first column of every row.
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

class DemoRoute : public ::testing::Test {
 protected:
  fs::path demo_dir() const { return runtime.path() / "zevrindb" / "demo"; }
  ClientResponse demo(const std::string& token, std::string_view body = {}, std::vector<Header> headers = {}) {
    return window.call("POST", "/api/demo/connect", token, body, std::move(headers));
  }
  // The file a session has open.
  std::string host_of(const std::string& token) {
    const auto answer = window.call("GET", "/api/session", token);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return body_of(answer)["data"].value("host", "");
  }
  bool alive(const std::string& token) { return env.engine().sessions().contains(token); }
  ClientResponse query(const std::string& token, const std::string& sql) {
    return window.call("POST", "/api/query", token, Json{{"sql", sql}}.dump());
  }
  std::string demo_session(std::string_view body = {}, const std::string& caller = "") {
    const auto answer = demo(caller, body);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return cookie_change(answer).token;
  }

  TempDir runtime;
  TempDir elsewhere;
  ScopedEnv runtime_dir{"XDG_RUNTIME_DIR", runtime.path().string()};
  RouteEnv env;
  WindowServer window{env};
};

TEST_F(DemoRoute, SeedsTheMusicStoreWithRelatedTables) {
  const std::string token = demo_session();
  const auto answer = window.call("GET", "/api/session", token);
  EXPECT_EQ(body_of(answer)["data"]["database_type"], "sqlite");
  EXPECT_EQ(host_of(token), (demo_dir() / "chinook.db").string());
  struct stat folder{};
  ASSERT_EQ(::stat(demo_dir().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);

  SqliteFile db(demo_dir() / "chinook.db");
  const std::vector<std::string> tables =
      db.column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  EXPECT_EQ(tables, (std::vector<std::string>{"albums", "artists", "customers", "employees", "genres", "invoice_lines",
                                              "invoices", "media_types", "playlist_tracks", "playlists", "tracks"}));
  for (const std::string& table : tables) {
    SCOPED_TRACE(table);
    EXPECT_GT(std::stoi(db.column("SELECT count(*) FROM " + table).at(0)), 0);
  }
  // Every reference points at a row, and the tables that refer do so by key.
  EXPECT_TRUE(db.column("PRAGMA foreign_key_check").empty());
  for (const std::string table :
       {"albums", "tracks", "playlist_tracks", "employees", "customers", "invoices", "invoice_lines"}) {
    SCOPED_TRACE(table);
    EXPECT_FALSE(db.column("SELECT \"table\" FROM pragma_foreign_key_list('" + table + "')").empty());
  }
  EXPECT_EQ(db.column("SELECT \"table\" FROM pragma_foreign_key_list('employees')"),
            std::vector<std::string>{"employees"});
}

TEST_F(DemoRoute, ASecondReplacingConnectClosesTheFirstAndSetsANewCookie) {
  const auto first = demo("");
  ASSERT_EQ(first.status, 200u) << first.body;
  const Json data = body_of(first)["data"];
  EXPECT_EQ(keys_of(data), (std::vector<std::string>{"database_type", "connection_id"}));
  EXPECT_EQ(data["database_type"], "sqlite");
  EXPECT_TRUE(std::string(data["connection_id"]).starts_with("c_"));
  const std::string first_token = cookie_change(first).token;
  ASSERT_FALSE(first_token.empty());

  const auto second = demo(first_token, "{}");
  ASSERT_EQ(second.status, 200u) << second.body;
  const std::string second_token = cookie_change(second).token;
  ASSERT_FALSE(second_token.empty());
  EXPECT_NE(second_token, first_token);
  EXPECT_FALSE(alive(first_token));
  // The caller's own session was the only one on the shared file: it is re-seeded.
  EXPECT_EQ(host_of(second_token), (demo_dir() / "chinook.db").string());
}

TEST_F(DemoRoute, AdditiveConnectsJoinTheGroupOnNumberedFiles) {
  const std::string anchor = demo_session();
  std::vector<int> numbers;
  for (int i = 0; i < 2; ++i) {
    const auto answer = demo(anchor, R"({"additive": true})");
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_FALSE(answer.header("set-cookie").has_value());
    const std::string id = body_of(answer)["data"]["connection_id"];
    auto member = env.engine().connection_groups().resolve_connection(anchor, id);
    ASSERT_TRUE(member.has_value());
    const std::string name = fs::path(host_of(*member)).filename().string();
    ASSERT_TRUE(name.starts_with("chinook-") && name.ends_with(".db")) << name;
    numbers.push_back(std::stoi(name.substr(8)));
  }
  EXPECT_TRUE(alive(anchor));
  EXPECT_EQ(host_of(anchor), (demo_dir() / "chinook.db").string());
  // The counter starts at 2 in every run of the program and counts up by one.
  EXPECT_GE(numbers[0], 2);
  EXPECT_EQ(numbers[1], numbers[0] + 1);
}

TEST_F(DemoRoute, ASharedFileHeldByAnotherBrowserIsNotDeleted) {
  const std::string theirs = demo_session();
  const fs::path shared = demo_dir() / "chinook.db";
  SqliteFile(shared, SQLITE_OPEN_READWRITE).column("CREATE TABLE notes AS SELECT 'kept' AS body");
  struct stat before{};
  ASSERT_EQ(::stat(shared.c_str(), &before), 0);

  // Another browser asks for the demo without `additive`.
  const std::string mine = demo_session();
  EXPECT_NE(host_of(mine), shared.string());
  EXPECT_TRUE(alive(theirs));

  struct stat after{};
  ASSERT_EQ(::stat(shared.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(SqliteFile(shared).column("SELECT body FROM notes"), std::vector<std::string>{"kept"});
  const auto read = query(theirs, "SELECT body FROM notes");
  EXPECT_EQ(read.status, 200u) << read.body;
  EXPECT_NE(read.body.find("kept"), std::string::npos);
}

TEST_F(DemoRoute, BrowsersAskingAtOnceNeverShareAFileThatIsReseeded) {
  auto first = std::async(std::launch::async, [&] { return demo_session(); });
  auto second = std::async(std::launch::async, [&] { return demo_session(); });
  const std::string a = first.get();
  const std::string b = second.get();
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // One gets the shared file, the other its own numbered copy.
  const std::set<std::string> files = {fs::path(host_of(a)).filename().string(),
                                       fs::path(host_of(b)).filename().string()};
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.count("chinook.db"), 1u);
  for (const std::string& token : {a, b}) {
    const auto read = query(token, "SELECT count(*) AS n FROM tracks");
    EXPECT_EQ(read.status, 200u) << read.body;
  }
}

TEST_F(DemoRoute, ReseedingRemovesTheOldDatabaseAndItsCompanions) {
  fs::create_directories(demo_dir());
  const fs::path shared = demo_dir() / "chinook.db";
  const std::string planted = "left over from an earlier run";
  for (const std::string suffix : {"", "-journal", "-wal", "-shm"}) {
    std::ofstream(shared.string() + suffix) << planted;
  }
  const std::string token = demo_session();
  ASSERT_FALSE(token.empty());
  for (const std::string suffix : {"-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    std::ifstream companion(shared.string() + suffix);
    const std::string text((std::istreambuf_iterator<char>(companion)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find(planted), std::string::npos);
  }
  const auto read = query(token, "SELECT count(*) AS n FROM genres");
  EXPECT_EQ(read.status, 200u) << read.body;
}

TEST_F(DemoRoute, UnreadableBodiesReplaceTheSession) {
  struct Case {
    const char* name;
    std::string body;
    bool joins;
  };
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"empty object", "{}", false},
      {"string value", R"({"additive": "true"})", false},
      {"repeated key", R"({"additive": true, "additive": true})", false},
      {"not JSON", "additive", false},
      {"over the limit", R"({"additive": true, "pad": ")" + std::string(20'000, 'x') + "\"}", false},
      {"unknown keys ignored", R"({"additive": true, "theme": "dark"})", true},
      {"array form", "[true]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string anchor = demo_session();
    const auto answer = demo(anchor, c.body);
    ASSERT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.header("set-cookie").has_value(), !c.joins);
    EXPECT_EQ(alive(anchor), c.joins);
  }
}

TEST_F(DemoRoute, RefusalsTouchNoFileOutsideTheDemoFolder) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& demo, const fs::path& elsewhere);
    unsigned status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"demo folder is a symbolic link",
       [](const fs::path& demo, const fs::path& elsewhere) {
         fs::create_directories(demo.parent_path());
         fs::create_directory_symlink(elsewhere, demo);
       },
       500, "Internal error"},
      {"demo file is a folder",
       [](const fs::path& demo, const fs::path&) { fs::create_directories(demo / "chinook.db" / "inside"); }, 500,
       "Internal error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(runtime.path() / "zevrindb");
    c.plant(demo_dir(), elsewhere.path());
    const auto answer = demo("");
    const Json error = api_error(answer, c.status);
    EXPECT_EQ(error["message"], c.message);
    EXPECT_FALSE(answer.header("set-cookie").has_value());
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  }
}

TEST_F(DemoRoute, ServerModeAnswersNotFoundAndWritesNothing) {
  WindowServer server_mode(env, false, false);
  const auto answer = server_mode.call("POST", "/api/demo/connect", "");
  const Json error = api_error(answer, 404);
  EXPECT_EQ(error["code"], "NOT_FOUND");
  EXPECT_EQ(error["message"], "Not found: /api/demo/connect");
  EXPECT_FALSE(fs::exists(runtime.path() / "zevrindb"));
}

TEST_F(DemoRoute, AFullGroupRefusesTheJoinAndClosesTheNewSession) {
  TempDir files;
  const std::string anchor = env.connect(sqlite_info((files.path() / "anchor.db").string()));
  for (int i = 1; i < 16; ++i) env.connect_into_group(anchor, sqlite_info((files.path() / "m.db").string()));
  const std::size_t before = env.engine().sessions().size();

  const auto answer = demo(anchor, R"({"additive": true})");
  const Json error = api_error(answer, 409);
  EXPECT_EQ(error["message"], "Connection group limit reached (16 open). Close a connection before opening another.");
  EXPECT_FALSE(answer.header("set-cookie").has_value());
  EXPECT_EQ(env.engine().sessions().size(), before);
  EXPECT_EQ(env.engine().connection_groups().list_group_connections(anchor).size(), 16u);
  EXPECT_TRUE(alive(anchor));
}

}  // namespace
}  // namespace zevrindb::server::testing
