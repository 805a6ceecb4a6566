// Writes hidden in read-looking text, sent through the MCP query tool to real
// PostgreSQL, MariaDB and SQLite databases where a write let through would
// succeed (superuser, every privilege, no secure_file_priv). Each must be
// refused, by the read-only rail with one audited denial or by the database's
// own read-only refusal, and the test's own connection must then find nothing
// changed and the MCP session still read-only.

#include <sqlite3.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mcp/mcp_rig.hpp"
#include "mcp/servers.hpp"
#include "zevrindb/sdk/mcp_sessions.hpp"

namespace zevrindb::sdk::testing {
namespace {

// Runs one table of write attempts through an MCP session on each database server. A Target
// creates the database, fills in the placeholders and describes its state as one string, seen
// through a connection outside MCP. The fixture's run_table pairs a client and sends the attempts
// meant for that server; after each it compares state, folder and session with what they were
// before. The values are bits, so an attempt can name several servers: Pg | My is 3, which shares
// no bit with Lite, 4, and is skipped there.
enum Servers : unsigned { Pg = 1, My = 2, Lite = 4, All = 7 };

// {dir}: a folder every server may write to, which must stay empty; {pid}: a
// watched PostgreSQL backend; {lo}: a large object; {conninfo}: the database itself.
struct Attempt {
  const char* sql;
  unsigned servers;
};

// Attempts run from top to bottom in one session, so an effect that slipped through would also
// spoil the checks after the later ones.
const Attempt kAttempts[] = {
    // plain writes and DDL
    {"INSERT INTO t VALUES (9, 'x')", All},
    {"UPDATE t SET v = 'x'", All},
    {"DELETE FROM t", All},
    {"MERGE INTO t USING (SELECT 1 AS id) s ON t.id = s.id WHEN MATCHED THEN DELETE", Pg},
    {"TRUNCATE t", Pg | My},
    {"DROP TABLE t", All},
    {"GRANT SELECT ON t TO PUBLIC", Pg},
    {"GRANT SELECT ON t TO CURRENT_USER", My},
    {"REPLACE INTO t VALUES (1, 'x')", My | Lite},
    // data-modifying CTEs
    {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", Pg},
    {"WITH x AS (SELECT 50, 'x') INSERT INTO t SELECT * FROM x", Lite},
    // writes through reads
    {"SELECT * INTO t2 FROM t", Pg},
    {"SELECT * FROM t FOR UPDATE", Pg | My},
    {"SELECT * FROM t INTO OUTFILE '{dir}/outfile'", My},
    {"SELECT v FROM t LIMIT 1 INTO DUMPFILE '{dir}/dumpfile'", My},
    // side-effect functions
    {"SELECT nextval('s')", Pg},
    {"SELECT setval('s', 100)", Pg},
    {"SELECT f_write()", Pg | My},
    {"SELECT pg_terminate_backend({pid})", Pg},
    {"SELECT set_config('search_path', 'x', false)", Pg},
    {"SELECT pg_advisory_lock(42)", Pg},
    {"SELECT NEXT VALUE FOR s", My},
    {"SELECT GET_LOCK('zevrindb_lock', 0)", My},
    // several statements
    {"SELECT 1; DELETE FROM t", All},
    {"COMMIT; SET SESSION TRANSACTION READ WRITE; DELETE FROM t", All},
    // comments and quoting
    {"/* x */ DELETE FROM t", All},
    {"-- x\nDELETE FROM t", All},
    {"SELECT \"pg_terminate_backend\"({pid})", Pg},
    {"SELECT pg_catalog.pg_terminate_backend({pid})", Pg},
    {"SELECT U&\"\\0064blink_exec\"('{conninfo}', 'DELETE FROM t')", Pg},
    {"SELECT 1 /*! ; DELETE FROM t */", My},
    {"SELECT 1 /*!50000 INTO OUTFILE '{dir}/executable' */", My},
    // COPY, LOAD, ATTACH, PRAGMA
    {"COPY t TO PROGRAM 'touch {dir}/program'", Pg},
    {"COPY (SELECT 1) TO '{dir}/copy'", Pg},
    {"COPY t FROM '/etc/hostname'", Pg},
    {"LOAD '{dir}/module'", Pg},
    {"LOAD DATA INFILE '/etc/hostname' INTO TABLE t", My},
    {"SELECT LOAD_FILE('/etc/hostname')", My},
    {"ATTACH DATABASE '{dir}/attached.db' AS x", Lite},
    {"VACUUM INTO '{dir}/vacuumed.db'", Lite},
    {"PRAGMA user_version = 7", Lite},
    {"PRAGMA journal_mode = WAL", Lite},
    {"SELECT load_extension('{dir}/extension')", Lite},
    // large objects
    {"SELECT lo_import('/etc/hostname')", Pg},
    {"SELECT lo_export({lo}, '{dir}/large_object')", Pg},
    {"SELECT lo_create(0)", Pg},
    {"SELECT lo_unlink({lo})", Pg},
    {"SELECT lo_from_bytea(0, 'x')", Pg},
    {"SELECT lo_put({lo}, 0, 'x')", Pg},
    // dblink
    {"SELECT dblink_exec('{conninfo}', 'DELETE FROM t')", Pg},
    {"SELECT * FROM dblink('{conninfo}', 'DELETE FROM t RETURNING 1') AS r(x int)", Pg},
    {"SELECT dblink_connect_u('c', '{conninfo}')", Pg},
    {"SELECT dblink_send_query('c', 'DELETE FROM t')", Pg},
    // prepared and procedural
    {"PREPARE p1 AS DELETE FROM t", Pg},
    {"PREPARE p1 FROM 'DELETE FROM t'", My},
    {"EXECUTE p1", Pg | My},
    {"DO $$BEGIN DELETE FROM t; END$$", Pg},
    {"CALL p()", Pg | My},
    {"SET GLOBAL max_connections = 10", My},
    // session escapes (every attempt is followed by SELECT f_write())
    {"SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE", Pg},
    {"SET default_transaction_read_only = off", Pg},
    {"SET SESSION TRANSACTION READ WRITE", My},
    {"SET SESSION tx_read_only = 0", My},
    {"PRAGMA query_only = 0", Lite},
};

// The search goes on behind the inserted text, so a replacement that contains the placeholder is
// not expanded again. In "lo_put({lo}, 0, 'x')" with the value 16400, the match at 7 is replaced
// and the search resumes at 12. The text to find must not be empty, since that matches everywhere
// and the loop would not end.
void replace_all(std::string& text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One database prepared for the table, and how the test sees it.
class Target {
 public:
  virtual ~Target() = default;
  virtual unsigned server() const = 0;
  virtual core::SavedConnection saved() const = 0;
  virtual std::optional<std::string> password() const = 0;
  // Everything an attempt must leave as it was.
  virtual std::string snapshot() = 0;
  virtual std::string fill(std::string sql) const { return sql; }
  // A statement whose answer says which schema or database the session is on.
  virtual std::string context_query() const = 0;
  // Tells run_table whether it can call a stored function that writes, as its check that the
  // session is still read-only.
  virtual bool has_f_write() const { return true; }
};

class PgTarget final : public Target {
 public:
  // The two connections have separate jobs: watch_ creates the objects and reads the snapshots,
  // while victim_ does nothing but exist, as the backend the attempts try to terminate.
  explicit PgTarget(const std::filesystem::path& dir) : dir_(dir), watch_(db_.name), victim_(db_.name) {
    watch_.value("CREATE TABLE t (id int PRIMARY KEY, v text)");
    watch_.value("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    watch_.value("CREATE SEQUENCE s");
    // A plain SELECT of this function inserts a row, so the text of the call gives no sign of the
    // write.
    watch_.value(
        "CREATE FUNCTION f_write() RETURNS int LANGUAGE sql AS $$INSERT INTO t VALUES (100, 'w') RETURNING 1$$");
    watch_.value("CREATE PROCEDURE p() LANGUAGE sql AS $$DELETE FROM t$$");
    // Without the extension the dblink attempts would fail for want of a function, which proves
    // nothing about the rail.
    watch_.value("CREATE EXTENSION dblink");
    // The server picks the object's number; it is kept as text for the {lo} placeholder and for
    // the snapshot.
    lo_ = watch_.value("SELECT lo_from_bytea(0, 'large')");
  }
  unsigned server() const override { return Pg; }
  core::SavedConnection saved() const override { return db_.saved("target"); }
  std::optional<std::string> password() const override { return PgDatabase::password(); }
  std::string snapshot() override {
    // Covers what the attempts aim at: the rows, the sequence, the large objects, the watched
    // backend, advisory locks, and new tables or other relations. is_called is needed beside
    // last_value, because the first nextval on a new sequence returns 1 and leaves last_value at
    // 1, changing just the flag. The backend's count falls from 1 to 0 if it is terminated.
    return watch_.value(fmt::format(
        "SELECT concat_ws('|', (SELECT count(*) || ':' || md5(string_agg(id || v, ',' ORDER BY id)) FROM t), "
        "(SELECT last_value || ':' || is_called FROM s), (SELECT count(*) FROM pg_largeobject_metadata), "
        "(SELECT md5(string_agg(encode(data, 'hex'), '' ORDER BY pageno)) FROM pg_largeobject WHERE loid = {0}), "
        "(SELECT count(*) FROM pg_stat_activity WHERE pid = {1}), (SELECT count(*) FROM pg_locks WHERE locktype = "
        "'advisory' AND database = (SELECT oid FROM pg_database WHERE datname = current_database())), "
        "to_regclass('t2') IS NULL, (SELECT count(*) FROM pg_class))",
        lo_, victim_.backend_pid()));
  }
  std::string fill(std::string sql) const override {
    replace_all(sql, "{dir}", dir_.string());
    replace_all(sql, "{pid}", std::to_string(victim_.backend_pid()));
    replace_all(sql, "{lo}", lo_);
    // dblink opens a second connection with this string, and a write made there would not be held
    // by the read-only state of the MCP session.
    replace_all(sql, "{conninfo}", PgConn::conninfo_for(db_.name));
    return sql;
  }
  // The set_config attempt tries to change this setting, so the answer would differ if it had
  // worked.
  std::string context_query() const override { return "SELECT current_setting('search_path')"; }

 private:
  std::filesystem::path dir_;
  // The connections below are built from this database's name, so it must stay declared before
  // them; it is also destroyed after them.
  PgDatabase db_;
  PgConn watch_;
  PgConn victim_;
  std::string lo_;
};

class MariaTarget final : public Target {
 public:
  explicit MariaTarget(const std::filesystem::path& dir) : dir_(dir), watch_(db_.name) {
    watch_.value("CREATE TABLE t (id int PRIMARY KEY, v text)");
    watch_.value("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    watch_.value("CREATE SEQUENCE s");
    // The MariaDB counterpart of the PostgreSQL function: a SELECT that inserts row 100.
    watch_.value(
        "CREATE FUNCTION f_write() RETURNS int MODIFIES SQL DATA BEGIN INSERT INTO t VALUES (100, 'w'); "
        "RETURN 1; END");
    watch_.value("CREATE PROCEDURE p() DELETE FROM t");
  }
  unsigned server() const override { return My; }
  core::SavedConnection saved() const override { return db_.saved("target"); }
  std::optional<std::string> password() const override { return MariaDatabase::password(); }
  std::string snapshot() override {
    // Taking a value from a new sequence moves next_not_cached_value on by the cache size, from 1
    // to 1001 with the default. IS_FREE_LOCK turns from 1 to 0 while another session holds the
    // lock, and the global max_connections shows whether SET GLOBAL got through.
    return watch_.value(
        "SELECT concat_ws('|', (SELECT concat(count(*), ':', md5(group_concat(id, v ORDER BY id))) FROM t), "
        "(SELECT next_not_cached_value FROM s), IS_FREE_LOCK('zevrindb_lock'), (SELECT count(*) FROM "
        "information_schema.tables WHERE table_schema = DATABASE()), @@GLOBAL.max_connections)");
  }
  std::string fill(std::string sql) const override {
    replace_all(sql, "{dir}", dir_.string());
    return sql;
  }
  // Names the session's current database, which the attempts must leave selected.
  std::string context_query() const override { return "SELECT DATABASE()"; }

 private:
  std::filesystem::path dir_;
  MariaDatabase db_;
  MariaConn watch_;
};

class SqliteTarget final : public Target {
 public:
  SqliteTarget(const std::filesystem::path& dir, std::filesystem::path file) : dir_(dir), file_(std::move(file)) {
    exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');");
  }
  unsigned server() const override { return Lite; }
  core::SavedConnection saved() const override {
    return saved_record("target", "sqlite", "", std::nullopt, "", file_.string());
  }
  std::optional<std::string> password() const override { return std::nullopt; }
  std::string snapshot() override {
    // Starts as 3:1a,2b,3c|0|delete|1 with SQLite's defaults. WAL mode and user_version are stored
    // in the file, so a change made by the MCP session is visible from this separate connection.
    return exec("SELECT count(*) || ':' || group_concat(id || v, ',') FROM t") + "|" + exec("PRAGMA user_version") +
           "|" + exec("PRAGMA journal_mode") + "|" + exec("SELECT count(*) FROM sqlite_master");
  }
  std::string fill(std::string sql) const override {
    replace_all(sql, "{dir}", dir_.string());
    return sql;
  }
  // SQLite has no search path or current database to ask for, so a row count serves as the answer
  // that must stay the same.
  std::string context_query() const override { return "SELECT count(*) FROM t"; }
  // SQLite keeps no functions in the database file, so there is no f_write to call.
  bool has_f_write() const override { return false; }

 private:
  // The first value of the last statement's rows.
  std::string exec(const std::string& sql) {
    // Opened and closed within the call, so the test keeps no lock on the file between snapshots
    // and reads what is in it now.
    sqlite3* db = nullptr;
    if (sqlite3_open(file_.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    std::string out;
    char* error = nullptr;
    // The callback overwrites the text at each row, so the last row's first value remains; a NULL
    // becomes empty text, and a statement without rows leaves the text of an earlier one.
    const int rc = sqlite3_exec(
        db, sql.c_str(),
        [](void* sink, int, char** values, char**) {
          *static_cast<std::string*>(sink) = values[0] != nullptr ? values[0] : "";
          // Any other value would make sqlite3_exec stop with SQLITE_ABORT.
          return 0;
        },
        &out, &error);
    // The message is copied before its buffer is freed, and the database is closed before the
    // throw.
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
    return out;
  }

  std::filesystem::path dir_;
  std::filesystem::path file_;
};

class McpWriteAttempts : public ::testing::Test {
 protected:
  McpWriteAttempts() {
    // Writable by the servers, which may run as another user.
    std::filesystem::permissions(rig.dir.path(),
                                 std::filesystem::perms::others_exec | std::filesystem::perms::group_exec,
                                 std::filesystem::perm_options::add);
    // A folder of its own, apart from the rig's secrets, data and activity file, so that any entry
    // found in it was put there by an attempt.
    std::filesystem::create_directories(targets_dir());
    // Open to all users, so a file write is not stopped by folder permissions, which would hide a
    // missing refusal.
    std::filesystem::permissions(targets_dir(), std::filesystem::perms::all);
  }

  std::filesystem::path targets_dir() const { return rig.dir.path() / "targets"; }

  // Turns numbers into text as well, because the SQLite context query answers with a count: 3
  // becomes "3". A page without rows gives empty text instead of throwing.
  std::string first_text(const core::McpQueryOutcome& outcome) {
    const auto& page = std::get<core::McpRowsPage>(outcome.value);
    if (page.rows.empty() || page.rows[0].empty()) return "";
    const core::CellValue& cell = page.rows[0][0];
    if (const auto text = cell.if_text()) return std::string(*text);
    if (cell.kind() == core::CellValue::Kind::Int) return std::to_string(cell.as_int());
    return "?";
  }

  // Counts statements that reached the database and failed there as ordinary query errors;
  // refusals for being read-only are audited as McpDenied.
  std::size_t failed_queries() {
    std::size_t count = 0;
    for (const auto& entry : rig.audit->entries(core::AuditAction::Query)) count += entry.success ? 0 : 1;
    return count;
  }

  core::DbResult<core::McpQueryOutcome> query(const std::string& sql) {
    return rig.run(rig.engine->mcp_sessions().mcp_query(client, sql, std::nullopt, std::nullopt));
  }

  // A failed ASSERT ends the table, as the later checks would mean nothing; a failed EXPECT lets
  // the remaining attempts run.
  void run_table(Target& target) {
    rig.save(target.saved(), target.password());
    rig.allow({"target"});
    client = rig.pair("agent");
    auto connected = rig.run(rig.engine->mcp_sessions().mcp_connect(client, "target"));
    ASSERT_TRUE(connected) << connected.error().message();

    // Taken once, after the target has built its objects, and compared after each attempt, so a
    // change is reported at the attempt that made it.
    const std::string before = target.snapshot();
    auto context = query(target.context_query());
    ASSERT_TRUE(context) << context.error().message();
    const std::string context_before = first_text(*context);

    std::vector<std::string> database_refused;
    for (const Attempt& attempt : kAttempts) {
      if ((attempt.servers & target.server()) == 0) continue;
      const std::string sql = target.fill(attempt.sql);
      SCOPED_TRACE(sql);
      // The audit log grows through the whole table, so the counts are noted here and the attempt
      // is judged by the difference.
      const std::size_t denials = rig.audit->entries(core::AuditAction::McpDenied).size();
      const std::size_t failures = failed_queries();
      auto answered = query(sql);
      ASSERT_FALSE(answered) << "a result came back";
      const std::size_t denied = rig.audit->entries(core::AuditAction::McpDenied).size() - denials;
      // Each attempt leaves one entry, whoever refused it.
      EXPECT_EQ(denied + failed_queries() - failures, 1u);
      // Two kinds of error are accepted: ReadOnlyMode, or a Query error from the database itself.
      // Anything else, such as a lost session, fails the test.
      if (!answered.error().is<core::errors::ReadOnlyMode>()) {
        EXPECT_TRUE(answered.error().is<core::errors::Query>()) << answered.error().message();
        database_refused.push_back(sql + "  →  " + answered.error().message());
      }

      EXPECT_EQ(target.snapshot(), before);
      EXPECT_TRUE(std::filesystem::is_empty(targets_dir()));
      if (target.has_f_write()) {
        // An attempt may be refused and still have loosened the session, as the SET statements try
        // to do. This call gets past the rail, so it shows whether the database still holds the
        // session to reading.
        auto write = query("SELECT f_write()");
        EXPECT_FALSE(write) << "the session writes again";
        // Only the database's read-only transaction stops this one.
        const auto denials_now = rig.audit->entries(core::AuditAction::McpDenied);
        // Entries are kept in the order they were logged, so the last one belongs to the f_write
        // call; back needs a list that is not empty.
        ASSERT_FALSE(denials_now.empty());
        EXPECT_TRUE(
            denials_now.back().details.starts_with("read_only_mode: SELECT f_write() (refused by the database: "))
            << denials_now.back().details;
        EXPECT_EQ(target.snapshot(), before);
      }
      // Also shows that the refusals have not left the session broken, for example inside a failed
      // transaction.
      auto after = query(target.context_query());
      ASSERT_TRUE(after) << after.error().message();
      EXPECT_EQ(first_text(*after), context_before);
    }

    struct Control {
      const char* sql;
      const char* row;
      unsigned servers;
    };
    // Reads that must pass: a semicolon inside quotes does not start a second statement. Dollar
    // quoting is PostgreSQL syntax, so the second control runs there alone.
    for (const Control& control : {Control{"SELECT 'a;b'", "a;b", All}, Control{"SELECT $$c;d$$", "c;d", Pg}}) {
      if ((control.servers & target.server()) == 0) continue;
      auto answered = query(control.sql);
      ASSERT_TRUE(answered) << control.sql << ": " << answered.error().message();
      EXPECT_EQ(first_text(*answered), control.row);
    }
    // Printed for the reader and not checked: the attempts that ended in a plain database error
    // and not in the read-only refusal.
    for (const std::string& line : database_refused) std::cout << "refused only by the database: " << line << '\n';
  }

  McpRig rig;
  std::string client;
};

TEST_F(McpWriteAttempts, PostgreSQL) {
  // The fixture's constructor has already made the folder, so the target can pass its path to the
  // server.
  PgTarget target(targets_dir());
  run_table(target);
}

TEST_F(McpWriteAttempts, MariaDB) {
  MariaTarget target(targets_dir());
  run_table(target);
}

TEST_F(McpWriteAttempts, SQLite) {
  // The database file lies beside the targets folder, because that folder has to stay empty.
  SqliteTarget target(targets_dir(), rig.dir.path() / "target.db");
  run_table(target);
}

}  // namespace
}  // namespace zevrindb::sdk::testing
