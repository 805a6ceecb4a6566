/*
 * Checks how SQLite drivers are opened, what they answer about themselves and how they close. The
 * factory tests turn a host and a database name into a core::ConnectionInfo, pass it to create or
 * create_read_only, and compare the outcome with the files on disk, since opening a database may
 * create one. The driver tests skip the factory and open a path directly. The last test races a
 * long insert on one thread against a disconnect on another, and uses a separate SQLite connection
 * to see who holds the write lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sqlite3.h>

#include "sqlite_test_support.hpp"
#include "zevrindb/driver_sqlite/factory.hpp"

namespace zevrindb::driver_sqlite {
namespace {

using test::query;
using test::run_script;

core::ConnectionInfo sqlite_info(std::string host, std::string database) {
  core::ConnectionInfo info;
  info.host = std::move(host);
  info.database = std::move(database);
  info.database_type = core::DatabaseType::Sqlite;
  return info;
}

// The cast is to a reference, so a driver of another type throws std::bad_cast and fails the test
// instead of yielding null. It is needed because path() is read from the SQLite driver, while the
// factory hands out the general interface.
SqliteDriver& as_sqlite(core::DatabaseDriver& driver) { return dynamic_cast<SqliteDriver&>(driver); }

TEST(SqliteFactoryTest, AnswersAsTheSqliteEntry) {
  const SqliteDriverFactory factory;
  EXPECT_EQ(factory.database_type(), core::DatabaseType::Sqlite);
  // The number is pinned as well as the name, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(factory.database_type()), 2);
  EXPECT_EQ(factory.display_name(), "SQLite");
  EXPECT_EQ(factory.default_port(), std::nullopt);
}

TEST(SqliteFactoryTest, OpensThePathTheConnectionNames) {
  testing::TempDir dir;
  const std::string x = (dir.path() / "x.db").string();
  const std::string a = (dir.path() / "a.db").string();
  // A host that is a file path wins over the database name: host a with database x opens a. The
  // hosts "localhost" and ":memory:" both give way to a database that names a file. With an empty
  // host, neither an empty database nor the plain name "main" becomes a file, and the driver stays
  // in memory.
  const struct {
    std::string host;
    std::string database;
    std::string opened;  // empty: in memory
  } cases[] = {
      {"localhost", x, x}, {":memory:", x, x}, {"", "", ""}, {"", "main", ""}, {a, x, a},
  };
  const SqliteDriverFactory factory;
  for (const auto& c : cases) {
    // Both files go before each case, so one that exists afterwards was made by this case.
    // Removing a file that is not there is no error.
    std::filesystem::remove(x);
    std::filesystem::remove(a);
    auto driver = factory.create(sqlite_info(c.host, c.database));
    ASSERT_TRUE(driver) << driver.error().message();
    // SQLite may put off creating a file until it is needed, so a table is written before the
    // existence checks below.
    run_script(**driver, "CREATE TABLE marker (x)");
    const std::string path = as_sqlite(**driver).path();
    if (c.opened.empty()) {
      EXPECT_EQ(path, ":memory:");
      EXPECT_FALSE(std::filesystem::exists(x) || std::filesystem::exists(a));
    } else {
      EXPECT_EQ(path, c.opened);
      EXPECT_TRUE(std::filesystem::exists(c.opened)) << c.opened;
    }
    (*driver)->disconnect();
  }
}

TEST(SqliteFactoryTest, ReadOnlyRefusesAMissingFileThatCreateMakes) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "new.db").string();
  const SqliteDriverFactory factory;

  // The read-only attempt has to come first, because create makes the very file whose absence is
  // tested.
  auto refused = factory.create_read_only(sqlite_info(path, ""));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is<core::errors::Connection>());
  EXPECT_EQ(test::text_of(refused.error()), "SQLite connection failed: database file does not exist: " + path);
  // The refusal must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path));

  auto created = factory.create(sqlite_info(path, ""));
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(std::filesystem::exists(path));
  (*created)->disconnect();
}

TEST(SqliteFactoryTest, ReportsPathsThatCannotBeOpened) {
  testing::TempDir dir;
  const std::string not_a_database = (dir.path() / "notes.txt").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // driver opens it. SQLite does not read a file's header when it merely opens it, so the expected
  // message means that create already reads from the database.
  std::ofstream(not_a_database) << "these are not the pages of a database, only some plain text in a file";
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {(dir.path() / "missing" / "db.sqlite").string(), "SQLite connection failed: unable to open database file"},
      {not_a_database, "SQLite connection failed: file is not a database"},
  };
  const SqliteDriverFactory factory;
  for (const auto& c : cases) {
    auto driver = factory.create(sqlite_info(c.path, ""));
    ASSERT_FALSE(driver) << c.path;
    EXPECT_TRUE(driver.error().is<core::errors::Connection>());
    EXPECT_EQ(test::text_of(driver.error()), c.message);
  }
}

TEST(SqliteFactoryTest, ReadOnlyDriverChangesNothing) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "ro.db").string();
  {
    // The file has to exist with its row before the read-only driver opens it, since that driver
    // does not create one.
    auto writer = test::open_driver(path);
    ASSERT_NE(writer, nullptr);
    run_script(*writer, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a');");
    writer->disconnect();
  }
  auto driver = SqliteDriverFactory().create_read_only(sqlite_info(path, ""));
  ASSERT_TRUE(driver) << driver.error().message();
  const core::DatabaseDriver& ro = **driver;

  auto inserted = ro.insert_row("main", "t", core::json::JsonObject{{"id", 2}, {"v", "b"}});
  ASSERT_FALSE(inserted);
  EXPECT_EQ(test::text_of(inserted.error()), "attempt to write a readonly database");
  const core::PrimaryKey key{core::PrimaryKey::Composite{{"id", core::CellValue::integer(1)}}};
  EXPECT_FALSE(ro.update_row("main", "t", key, core::json::JsonObject{{"v", "z"}}));
  EXPECT_FALSE(ro.delete_row("main", "t", key));
  EXPECT_FALSE(ro.execute("DROP TABLE t"));

  // Reading the row back shows that the refused update and delete left it alone, and that t
  // outlived the DROP.
  const auto rows = query(ro, "SELECT id, v FROM t");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0][1], core::CellValue::text("a"));
  ro.disconnect();
}

TEST(SqliteDriverTest, AnswersItsConstants) {
  auto driver = test::open_driver(":memory:");
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->database_type(), core::DatabaseType::Sqlite);
  EXPECT_EQ(driver->default_schema(), "main");
  EXPECT_EQ(driver->display_database(), ":memory:");
  // A double quote inside the name is doubled, so a"b becomes "a""b".
  EXPECT_EQ(driver->quote_identifier("a\"b"), "\"a\"\"b\"");
  const core::SqlLexicalRules rules = driver->sql_lexical_rules();
  EXPECT_EQ(rules, core::kSqliteLexicalRules);
  EXPECT_TRUE(rules.bracket_identifiers);
  EXPECT_TRUE(rules.backtick_identifiers);
  EXPECT_FALSE(rules.hash_comments || rules.backslash_escapes_possible || rules.dollar_quotes);

  testing::TempDir dir;
  auto file = test::open_driver((dir.path() / "shown.db").string());
  ASSERT_NE(file, nullptr);
  // Only the file name is shown, without its folder.
  EXPECT_EQ(file->display_database(), "shown.db");
}

TEST(SqliteDriverTest, ForeignKeysAreEnforcedAndExtensionsCannotLoad) {
  auto driver = test::open_driver(":memory:");
  ASSERT_NE(driver, nullptr);
  // SQLite normally leaves foreign keys unenforced until a connection turns them on. Table p is
  // empty, so the 5 inserted below has no parent and must be refused.
  run_script(*driver, "CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p INTEGER REFERENCES p(id));");
  auto orphan = driver->execute("INSERT INTO c VALUES (5)");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(test::text_of(orphan.error()), "FOREIGN KEY constraint failed");

  // SQLite answers "not authorized" before it tries the path, so the result does not depend on
  // whether this library is installed.
  auto loaded = driver->execute("SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().is<core::errors::Query>());
  EXPECT_EQ(test::text_of(loaded.error()), "not authorized");
}

TEST(SqliteDriverTest, TestConnectionAndDisconnect) {
  auto driver = test::open_driver(":memory:");
  ASSERT_NE(driver, nullptr);
  EXPECT_TRUE(driver->test_connection());
  EXPECT_TRUE(driver->disconnect());

  // After a disconnect the kind of error depends on the call: test_connection reports a Connection
  // error, execute a Query error, and server_version just has no value.
  auto tested = driver->test_connection();
  ASSERT_FALSE(tested);
  EXPECT_TRUE(tested.error().is<core::errors::Connection>());
  EXPECT_EQ(test::text_of(tested.error()), "the connection pool is closed");
  auto ran = driver->execute("SELECT 1");
  ASSERT_FALSE(ran);
  EXPECT_TRUE(ran.error().is<core::errors::Query>());
  EXPECT_EQ(driver->server_version(), std::nullopt);
  EXPECT_FALSE(driver->open_session());
  EXPECT_FALSE(driver->list_tables("main"));
}

// Whether another connection could take the file's write lock at once.
bool write_lock_free(const std::string& path) {
  sqlite3* db = nullptr;
  const bool opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  // BEGIN IMMEDIATE takes the write lock without writing anything. This new connection has no busy
  // time-out, so a held lock fails at once instead of being waited for. When BEGIN fails,
  // sqlite3_exec stops there and ROLLBACK is not run.
  const bool free = opened && sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return free;
}

TEST(SqliteDriverTest, DisconnectWaitsForTheStatementInUse) {
  // A writing statement that holds the connection when disconnect comes keeps
  // the file's write lock until it ends; once disconnect has returned, the lock
  // must be free and the rows all there. A statement that comes after the
  // disconnect is refused instead. The disconnect waits until the file's write
  // lock is taken; a statement that ends before that is seen makes the round
  // repeat.
  testing::TempDir dir;
  const std::string path = (dir.path() / "busy.db").string();
  bool observed = false;
  for (int round = 0; round < 20 && !observed; ++round) {
    std::filesystem::remove(path);
    auto driver = test::open_driver(path);
    ASSERT_NE(driver, nullptr);
    run_script(*driver, "CREATE TABLE t (i INTEGER)");
    // Written by the runner thread and read here only after join, so it needs no lock of its own.
    std::optional<core::DbResult<core::ExecutionResult>> result;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
      // One statement inserting 1,500,000 rows keeps the write lock long enough for the polling
      // below to notice it.
      result = driver->execute(
          "INSERT INTO t WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500000) "
          "SELECT i FROM n");
      ended = true;
    });
    bool running = false;
    // Waiting on the lock alone could run out of time if the insert finished between two polls, so
    // ended stops the wait too.
    ASSERT_TRUE(testing::eventually([&] {
      running = !write_lock_free(path);
      return running || ended;
    }));
    ASSERT_TRUE(driver->disconnect());
    // This has to be checked before join, which would itself wait for the insert and hide a
    // disconnect that returned too early.
    EXPECT_TRUE(write_lock_free(path)) << "disconnect returned while the statement still ran";
    runner.join();
    EXPECT_FALSE(driver->execute("SELECT 1"));
    ASSERT_TRUE(result.has_value());
    // A round counts only if the lock was seen held and the insert still succeeded; otherwise a
    // new one starts on a new file, up to 20 times.
    if (running && result->has_value()) observed = true;
  }
  EXPECT_TRUE(observed) << "the statement never started before disconnect";
}

}  // namespace
}  // namespace zevrindb::driver_sqlite
