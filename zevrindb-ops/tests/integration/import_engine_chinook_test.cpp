// The program's own SQL export of every Chinook table, imported into an
// empty copy of the schema under another name, on PostgreSQL (another
// schema), MariaDB (another database) and SQLite (another file): each copy
// equals its original, counted and digested by the database's own client,
// and the source is left as it was. A file that writes elsewhere runs nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../support/pipeline_test_support.hpp"
#include "client_commands.hpp"
#include "server_drivers.hpp"
#include "zevrindb/driver_mysql/factory.hpp"
#include "zevrindb/driver_postgres/factory.hpp"
#include "zevrindb/ops/data/export_engine.hpp"
#include "zevrindb/ops/data/import_engine.hpp"
#include "zevrindb/testing/chinook.hpp"
#include "zevrindb/testing/test_env.hpp"
#include "zevrindb/testing/test_servers.hpp"

namespace zevrindb::ops::data {
namespace {

using query::testing::run_sync;
using testing::command_output;
using testing::shell_word;

// One database kind's Chinook: the source and its empty copy, and how the
// database's own client counts and digests a table.
struct Chinook {
  std::shared_ptr<const core::DatabaseDriver> source;  // reads the source and writes the copy
  // On the two servers this is the same driver as source, so both pointers must be released before
  // the driver itself goes.
  std::shared_ptr<const core::DatabaseDriver> copy;    // the copy's, where it is another file
  std::string source_schema;
  std::string copy_schema;
  // Parents stand before the tables that refer to them, such as Artist before Album and Album
  // before Track, because the import fills them in this order. Entries 1 and 2 must be the genre
  // and media type tables, which one case picks by position.
  std::vector<std::string> tables;
  // Gives the row count, a space and a checksum. An empty table therefore starts with "0 ", which
  // the refusal case relies on. Digests compare within one database kind, since each computes its
  // checksum in its own way.
  std::function<std::string(const std::string& schema, const std::string& table)> digest;
  std::function<void()> drop;
};

const std::vector<std::string> kMixedCaseTables = {"Artist",      "Genre",    "MediaType",    "Album",
                                                   "Track",       "Employee", "Customer",     "Invoice",
                                                   "InvoiceLine", "Playlist", "PlaylistTrack"};

Chinook postgres_chinook(const zevrindb::testing::TempDir&) {
  core::ConnectionInfo info = zevrindb::testing::test_server_info("PG", core::DatabaseType::Postgres);
  const std::string name = "chinook_import_" + std::to_string(::getpid());
  // The output must be the bare value: -X skips the user's start-up file, and -At drops headers
  // and alignment. ON_ERROR_STOP turns an SQL error into a failing exit status, which
  // command_output throws on. No database is named here, so that each use can add its own.
  const std::string psql =
      fmt::format("PGPASSWORD={} psql -X -q -At -v ON_ERROR_STOP=1 -h {} -p {} -U {}",
                  shell_word(std::string(info.password.expose_secret())), info.host, *info.port, info.username);
  zevrindb::testing::load_chinook(info, name);

  Chinook chinook;
  chinook.source_schema = "public";
  chinook.copy_schema = "chinook_copy";
  chinook.tables = {"artist",   "genre",   "media_type",   "album",    "track",         "employee",
                    "customer", "invoice", "invoice_line", "playlist", "playlist_track"};
  std::string ddl = "CREATE SCHEMA chinook_copy;";
  for (const std::string& table : chinook.tables) {
    // LIKE with INCLUDING ALL takes over columns, defaults, checks and indexes, but not foreign
    // keys, so a copied table can be filled whatever the others hold.
    ddl += fmt::format(" CREATE TABLE chinook_copy.{0} (LIKE public.{0} INCLUDING ALL);", table);
  }
  const std::string in_db = psql + " -d " + name;
  command_output(in_db + " -c " + shell_word(ddl));
  // A PostgreSQL connection sees one database, so the driver has to be opened on the new one; from
  // there it reaches both the source and the copy as schemas.
  info.database = name;
  auto driver = driver_postgres::PostgresDriverFactory().create(info);
  if (!driver) throw std::runtime_error(driver.error().message());
  chinook.source = std::shared_ptr<const core::DatabaseDriver>(std::move(*driver));
  chinook.copy = chinook.source;
  chinook.digest = [in_db](const std::string& schema, const std::string& table) {
    // Rows are turned into text and sorted before hashing, so the digest does not depend on the
    // order in which they are stored. string_agg gives NULL for no rows, and that would make the
    // whole joined text NULL; coalesce keeps the "0 " and hashes an empty text.
    return command_output(in_db + " -c " +
                          shell_word(fmt::format("SELECT count(*) || ' ' || md5(coalesce(string_agg(t::text, E'\\n' "
                                                 "ORDER BY t::text), '')) FROM {}.{} t",
                                                 schema, table)));
  };
  // The command connects to the postgres database because a session cannot drop the database it is
  // in. FORCE ends sessions that are still open on it.
  chinook.drop = [psql, name] {
    command_output(psql + " -d postgres -c 'DROP DATABASE IF EXISTS " + name + " WITH (FORCE)'");
  };
  return chinook;
}

Chinook mariadb_chinook(const zevrindb::testing::TempDir&) {
  const core::ConnectionInfo info = zevrindb::testing::test_server_info("MYSQL", core::DatabaseType::Mysql);
  const std::string suffix = std::to_string(::getpid());
  const std::string name = "chinook_import_" + suffix;
  const std::string copy = "chinook_copy_" + suffix;
  // With -N and -B the client prints tab-separated values without headers, the form that the
  // digest below takes apart.
  const std::string client =
      fmt::format("MYSQL_PWD={} mariadb --no-defaults -N -B -h {} -P {} -u {}",
                  shell_word(std::string(info.password.expose_secret())), info.host, *info.port, info.username);
  zevrindb::testing::load_chinook(info, name);

  Chinook chinook;
  chinook.source_schema = name;
  chinook.copy_schema = copy;
  chinook.tables = kMixedCaseTables;
  // A database of this name may remain from an earlier process with the same id, so it is dropped
  // before being created.
  std::string ddl = fmt::format("DROP DATABASE IF EXISTS `{0}`; CREATE DATABASE `{0}`;", copy);
  for (const std::string& table : chinook.tables) {
    // LIKE copies columns and indexes but no foreign keys, so the tables can be made and filled
    // independently.
    ddl += fmt::format(" CREATE TABLE `{}`.`{}` LIKE `{}`.`{}`;", copy, table, name, table);
  }
  command_output(client + " -e " + shell_word(ddl));
  // One server connection reaches both databases, because the schema name given with each call
  // chooses between them.
  chinook.source = testing::open_test_mariadb();
  chinook.copy = chinook.source;
  // The same definitions make the same row checksum of the same rows.
  chinook.digest = [client](const std::string& schema, const std::string& table) {
    const std::string sql =
        fmt::format("SELECT COUNT(*) FROM `{0}`.`{1}`; CHECKSUM TABLE `{0}`.`{1}` EXTENDED", schema, table);
    std::string out = command_output(client + " -e " + shell_word(sql));
    // CHECKSUM TABLE names the table; keep the count and the checksum.
    const std::size_t tab = out.rfind('\t');
    const std::size_t line = out.find('\n');
    // For the output "25", a new line, then "db.Genre", a tab and "123", the first line gives 25
    // and the text after the last tab 123, so the result is "25 123". The table's name has to go
    // because it differs between source and copy.
    return out.substr(0, line) + " " + out.substr(tab + 1);
  };
  chinook.drop = [client, name, copy] {
    command_output(client + " -e " +
                   shell_word(fmt::format("DROP DATABASE IF EXISTS `{}`; DROP DATABASE IF EXISTS `{}`", name, copy)));
  };
  return chinook;
}

Chinook sqlite_chinook(const zevrindb::testing::TempDir& dir) {
  const std::filesystem::path source = dir.path() / "chinook.sqlite";
  const std::filesystem::path copy = dir.path() / "chinook_copy.sqlite";
  zevrindb::testing::copy_chinook_sqlite(source);
  // The copy starts as the full file and is emptied below, so its table definitions are the
  // source's own.
  zevrindb::testing::copy_chinook_sqlite(copy);
  Chinook chinook;
  chinook.source_schema = "main";
  chinook.copy_schema = "main";
  chinook.tables = kMixedCaseTables;
  std::string empty;
  // Parents are emptied before the tables that refer to them; this works because the sqlite3
  // client does not enforce foreign keys by default.
  for (const std::string& table : chinook.tables) empty += fmt::format("DELETE FROM \"{}\";", table);
  command_output("sqlite3 " + shell_word(copy.string()) + " " + shell_word(empty));
  chinook.source = testing::open_test_sqlite_file(source);
  chinook.copy = testing::open_test_sqlite_file(copy);
  chinook.digest = [source, copy](const std::string& schema, const std::string& table) {
    // The schema tells the file: "source" or "copy".
    const std::filesystem::path& file = schema == "source" ? source : copy;
    // sqlite3 prints every row with its values quoted; sorted, they are the table's content.
    const std::string rows =
        command_output("sqlite3 -batch -cmd '.mode quote' " + shell_word(file.string()) + " " +
                       shell_word(fmt::format("SELECT * FROM \"{}\"", table)) + " | LC_ALL=C sort | md5sum");
    const std::string count = command_output("sqlite3 " + shell_word(file.string()) + " " +
                                             shell_word(fmt::format("SELECT count(*) FROM \"{}\"", table)));
    return count + " " + rows;
  };
  // Both files lie in the case's temporary directory, so there is no server database to remove.
  chinook.drop = [] {};
  return chinook;
}

struct ChinookBackend {
  std::string name;
  std::function<Chinook(const zevrindb::testing::TempDir&)> open;
};

void PrintTo(const ChinookBackend& backend, std::ostream* os) { *os << backend.name; }

class ImportEngineChinookTest : public ::testing::TestWithParam<ChinookBackend> {
 protected:
  void SetUp() override { chinook_ = GetParam().open(dir_); }
  void TearDown() override {
    // The drivers are released first, so that the fixture holds no connection to a database while
    // it is being dropped. If open threw, drop is still an empty function and is skipped.
    chinook_.source.reset();
    chinook_.copy.reset();
    if (chinook_.drop) chinook_.drop();
  }

  // The digest of the source's table and of the copy's (SQLite tells its two files by name).
  std::string source_digest(const std::string& table) const {
    return chinook_.digest(GetParam().name == "sqlite" ? "source" : chinook_.source_schema, table);
  }
  std::string copy_digest(const std::string& table) const {
    return chinook_.digest(GetParam().name == "sqlite" ? "copy" : chinook_.copy_schema, table);
  }

  std::string exported(const std::string& table) const {
    // The limit is the engine's own maximum, so that the file holds the whole table; a shortened
    // export would make the digests differ later.
    auto output = run_sync(ExportEngine(chinook_.source)
                               .export_table(chinook_.source_schema, table, ExportFormat::Sql, ExportEngine::kMaxRows));
    if (!output) throw std::runtime_error("export of " + table + ": " + output.error().message());
    return std::move(output->content);
  }

  zevrindb::testing::TempDir dir_;
  Chinook chinook_;
};

TEST_P(ImportEngineChinookTest, EveryTableExportedAsSqlImportsIntoTheCopy) {
  std::vector<std::string> before;
  // All digests are taken before the first import, so that a change to any source table during the
  // loop shows up against them.
  for (const std::string& table : chinook_.tables) before.push_back(source_digest(table));
  const ImportEngine engine(chinook_.copy);
  for (std::size_t i = 0; i < chinook_.tables.size(); ++i) {
    const std::string& table = chinook_.tables[i];
    auto imported =
        run_sync(engine.import_data(chinook_.copy_schema, table, exported(table), ImportFormat::Sql, false, true));
    ASSERT_TRUE(imported) << table << ": " << imported.error().message();
    EXPECT_EQ(imported->errors, std::vector<std::string>{}) << table;
    // The copy is compared with the digest from before the import. Were source and copy compared
    // with each other afterwards, a change made to both alike would pass.
    EXPECT_EQ(copy_digest(table), before[i]) << table;
    EXPECT_EQ(source_digest(table), before[i]) << table << ": the source changed";
  }
}

TEST_P(ImportEngineChinookTest, FileThatWritesElsewhereRunsNothing) {
  const std::string genre = chinook_.tables[1];
  const std::string media_type = chinook_.tables[2];
  const std::string before = source_digest(genre);
  const std::string before_other = source_digest(media_type);
  // The genre file with one statement aimed at another table in the middle.
  std::string file = exported(genre);
  const std::string other = exported(media_type);
  file.insert(file.find('\n') + 1, other.substr(0, other.find('\n') + 1));
  auto refused = run_sync(
      ImportEngine(chinook_.copy).import_data(chinook_.copy_schema, genre, file, ImportFormat::Sql, false, true));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message().starts_with("Import error: SQL refused, nothing was run: Statement 2: INSERT into "))
      << refused.error().message();
  // Only the count is looked at, since the checksum of an empty table differs between databases.
  // Zero rows in genre shows that even the valid first statement was not run.
  EXPECT_EQ(copy_digest(genre).substr(0, 2), "0 ");
  EXPECT_EQ(copy_digest(media_type).substr(0, 2), "0 ");
  EXPECT_EQ(source_digest(genre), before);
  EXPECT_EQ(source_digest(media_type), before_other);
}

// Each backend is a plain function that loads its databases when SetUp calls it, so listing the
// cases touches no server.
INSTANTIATE_TEST_SUITE_P(Servers, ImportEngineChinookTest,
                         ::testing::Values(ChinookBackend{"postgres", postgres_chinook},
                                           ChinookBackend{"mariadb", mariadb_chinook},
                                           ChinookBackend{"sqlite", sqlite_chinook}),
                         [](const ::testing::TestParamInfo<ChinookBackend>& info) { return info.param.name; });

}  // namespace
}  // namespace zevrindb::ops::data
