// The catalogue against the peer's fixture: schemas, tables and databases,
// columns, indexes, constraints and foreign keys, the batches built on them,
// and names that travel only as bound parameters.
#include <unistd.h>

#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "mssql_test_support.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql {
namespace {

using core::ReferentialAction;
using tds_test::Peer;
using Strings = std::vector<std::string>;
using Params = std::vector<std::optional<std::string>>;

// Cuts a column list down to its names, in order, so that a batch answer and a single read can be
// compared without the other fields of each column.
Strings names_of(const std::vector<core::Column>& columns) {
  Strings out;
  for (const auto& c : columns) out.push_back(c.name);
  return out;
}

// The tds client's own text of a server error, which catalogue reads pass on unchanged.
::testing::Matcher<std::string> lock_timeout() {
  // Just the two ends of the text are fixed; whatever the client puts between the error's class
  // and the server's own message is left open.
  return ::testing::AllOf(::testing::StartsWith("Server error 1222 (state 1, class 16)"),
                          ::testing::EndsWith(": Lock request time out period exceeded."));
}

// GoogleTest builds a new fixture object for each test, so no test sees another's requests. The
// order of the members matters: the peer must exist before its address goes to the trust entry,
// and both must stand before the driver connects. Destruction runs in reverse, so the driver goes
// first, while the peer is still there.
class MssqlCatalogueTest : public ::testing::Test {
 protected:
  std::vector<mssql_test::PeerRequest> sent() { return mssql_test::take_requests(peer); }

  Peer peer;
  mssql_test::TrustPeers trust{{&peer}};
  std::unique_ptr<MssqlDriver> driver = mssql_test::connect_driver(peer);
};

TEST_F(MssqlCatalogueTest, SchemasLeaveOutSystemAndRoleSchemas) {
  // Cleared first so that the count of one below covers the listing alone.
  peer.control("CLEAR_REQUESTS");
  EXPECT_EQ(driver->list_schemas().value(), (Strings{"dbo", "dbx", "sales"}));
  const auto requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, "rpc");
  // Listing schemas takes no name from the caller, so there is nothing to bind.
  EXPECT_TRUE(requests[0].params.empty());
}

// Comparing whole vectors checks the order as well as the content: the views active_orders and
// secret_view must stand among the tables at their place by name, not in a group of their own.
TEST_F(MssqlCatalogueTest, TablesAndViewsComeInterleavedByNameWithTheirEstimates) {
  const auto tables = driver->list_tables("dbo").value();
  Strings names;
  for (const auto& t : tables) names.push_back(t.name);
  EXPECT_EQ(names, (Strings{"a]b", "active_orders", "checked", "customers", "invoices", "locked", "odd", "orders",
                            "pair", "regions", "secret_view", "shipments"}));
  auto find = [&](std::string_view name) {
    return *std::find_if(tables.begin(), tables.end(), [&](const core::Table& t) { return t.name == name; });
  };
  const core::Table orders = find("orders");
  EXPECT_EQ(orders.table_type, core::TableType::Table);
  EXPECT_EQ(orders.row_count_estimate, 3);
  EXPECT_EQ(orders.size_bytes, 16384);
  const core::Table view = find("active_orders");
  EXPECT_EQ(view.table_type, core::TableType::View);
  // A view reports plain zeros for both figures, just as the empty table below does.
  EXPECT_EQ(view.row_count_estimate, 0);
  EXPECT_EQ(view.size_bytes, 0);
  const core::Table empty = find("regions");
  EXPECT_EQ(empty.row_count_estimate, 0) << "an empty table has 0 rows, not an unknown count";
  EXPECT_EQ(empty.size_bytes, 0);
  // A schema that is not there gives a successful, empty answer rather than an error.
  EXPECT_TRUE(driver->list_tables("nowhere").value().empty());
  const auto requests = sent();
  // One request for each of the two listings. The second was sent although it found nothing, so
  // the name is looked up by the server and not turned down beforehand.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].params, (Params{"dbo"}));
  EXPECT_EQ(requests[0].decl, "@P1 nvarchar(4000)");
  EXPECT_EQ(requests[1].params, (Params{"nowhere"}));
}

TEST_F(MssqlCatalogueTest, DatabasesAreListedByName) {
  // The system databases master, model, msdb and tempdb are part of the answer, whereas the schema
  // listing leaves system schemas out.
  EXPECT_EQ(driver->list_databases().value(), (Strings{"master", "model", "msdb", "sales", "tempdb"}));
}

TEST_F(MssqlCatalogueTest, ColumnsMarkEveryKeyColumnAndSkipUnreadableRows) {
  const auto pair = driver->get_columns("dbo", "pair").value();
  ASSERT_EQ(pair.size(), 3u);
  // The key of this table spans two columns, and both must carry the mark, not just the leading
  // one.
  EXPECT_TRUE(pair[0].is_primary_key);
  EXPECT_TRUE(pair[1].is_primary_key);
  EXPECT_FALSE(pair[2].is_primary_key);
  const auto shipments = driver->get_columns("dbo", "shipments").value();
  // The last column is found by position, so this also relies on columns coming in table order.
  // The default keeps the doubled parentheses that SQL Server stores around it.
  EXPECT_EQ(shipments.back().name, "qty");
  EXPECT_EQ(shipments.back().default_value, "((0))");
  EXPECT_EQ(shipments.back().data_type, "smallint");
  // odd holds a row with a NULL name, and one whose nullability reads "yes" with a NULL key mark.
  const auto odd = driver->get_columns("dbo", "odd").value();
  // Three columns remain because the row without a name is dropped while the read as a whole still
  // succeeds. The other strange row, w, is kept and falls back to neither nullable nor key.
  ASSERT_EQ(odd.size(), 3u);
  EXPECT_EQ(odd[0].name, "v");
  EXPECT_TRUE(odd[0].nullable);
  EXPECT_EQ(odd[2].name, "w");
  EXPECT_FALSE(odd[2].nullable) << "only YES in upper case is nullable";
  EXPECT_FALSE(odd[2].is_primary_key);
}

TEST_F(MssqlCatalogueTest, ACompositeKeyKeepsItsDeclaredOrder) {
  const auto constraints = driver->get_constraints("dbo", "pair").value();
  ASSERT_EQ(constraints.size(), 1u);
  EXPECT_EQ(constraints[0].name, "PK_pair");
  EXPECT_EQ(constraints[0].constraint_type, core::ConstraintType::PrimaryKey);
  // The key is declared as b, then a. Sorting the names would give a, b, so this order can only
  // come from the key's own column positions.
  EXPECT_EQ(constraints[0].columns, (Strings{"b", "a"}));
  const auto indexes = driver->get_indexes("dbo", "pair").value();
  // The key is also reported as an index, and must be unique and show the same column order there.
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].columns, (Strings{"b", "a"}));
  EXPECT_TRUE(indexes[0].is_unique);
}

TEST_F(MssqlCatalogueTest, IndexesAndConstraintsOfEachKind) {
  const auto constraints = driver->get_constraints("dbo", "shipments").value();
  std::vector<std::pair<std::string, core::ConstraintType>> kinds;
  for (const auto& c : constraints) kinds.emplace_back(c.name, c.constraint_type);
  // The order of constraints is left open here, but the set is exact: a missing, extra or wrongly
  // typed one fails the match.
  EXPECT_THAT(kinds,
              ::testing::UnorderedElementsAre(
                  std::pair<std::string, core::ConstraintType>{"PK__shipments__1", core::ConstraintType::PrimaryKey},
                  std::pair<std::string, core::ConstraintType>{"UQ_shipments_pair", core::ConstraintType::Unique},
                  std::pair<std::string, core::ConstraintType>{"FK_ship_regions", core::ConstraintType::ForeignKey},
                  std::pair<std::string, core::ConstraintType>{"FK_ship_orders", core::ConstraintType::ForeignKey}));
  // A foreign key over two columns is one constraint with two column names here, while
  // get_foreign_keys returns it as two entries. The match above already demands that this name is
  // present, so the loop does not check that it met it.
  for (const auto& c : constraints) {
    if (c.name == "FK_ship_regions") {
      EXPECT_EQ(c.columns, (Strings{"country", "region_code"}));
    }
  }
  const auto indexes = driver->get_indexes("dbo", "shipments").value();
  ASSERT_EQ(indexes.size(), 3u);
  // Read by position, so unlike the constraints above, the indexes must come in a fixed order.
  EXPECT_EQ(indexes[2].name, "IX_ship_at");
  EXPECT_FALSE(indexes[2].is_unique);
  // A check-only heap has neither key constraints nor indexes.
  EXPECT_TRUE(driver->get_constraints("dbo", "checked").value().empty());
  EXPECT_TRUE(driver->get_indexes("dbo", "checked").value().empty());
  // A NULL uniqueness reads as not unique.
  const auto odd = driver->get_indexes("dbo", "odd").value();
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_FALSE(odd[0].is_unique);
}

TEST_F(MssqlCatalogueTest, ForeignKeysComeOnePerColumnPair) {
  const auto keys = driver->get_foreign_keys("dbo", "shipments").value();
  // Two foreign keys make three entries: FK_ship_orders has one column and FK_ship_regions has
  // two. Entries of one key stay together, in the order of its column pairs.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].name, "FK_ship_orders");
  // The delete and update actions differ on both keys of this table, so a mix-up of the two fields
  // would show.
  EXPECT_EQ(keys[0].on_delete, ReferentialAction::Cascade);
  EXPECT_EQ(keys[0].on_update, ReferentialAction::SetNull);
  const std::vector<std::pair<std::string, std::string>> pairs = {{keys[1].column, keys[1].referenced_column},
                                                                  {keys[2].column, keys[2].referenced_column}};
  // The second pair joins region_code to code. As these names differ, it also proves which side is
  // the referencing one; country to country could not.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"country", "country"}, {"region_code", "code"}}));
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(keys[i].name, "FK_ship_regions");
    EXPECT_EQ(keys[i].referenced_table, "regions");
    EXPECT_EQ(keys[i].referenced_schema, "dbo");
    EXPECT_EQ(keys[i].on_delete, ReferentialAction::NoAction);
    EXPECT_EQ(keys[i].on_update, ReferentialAction::Cascade);
  }
  // This key points from dbo into sales, so the referenced schema must come from the key itself
  // and not from the schema that was asked for.
  const auto other_schema = driver->get_foreign_keys("dbo", "invoices").value();
  ASSERT_EQ(other_schema.size(), 1u);
  EXPECT_EQ(other_schema[0].referenced_schema, "sales");
  EXPECT_EQ(other_schema[0].referenced_table, "accounts");
  // Codes 7 and -1 are no action the driver knows.
  const auto odd = driver->get_foreign_keys("dbo", "odd").value();
  ASSERT_EQ(odd.size(), 1u);
  // An unknown code leaves the action empty instead of passing for NoAction, and the key itself is
  // still returned.
  EXPECT_FALSE(odd[0].on_delete);
  EXPECT_FALSE(odd[0].on_update);
  EXPECT_TRUE(driver->get_foreign_keys("dbo", "customers").value().empty());
}

TEST_F(MssqlCatalogueTest, NamesTravelOnlyAsBoundParameters) {
  peer.control("CLEAR_REQUESTS");
  const std::string schema = "dbo";
  // The closing bracket is what ends a quoted name in T-SQL, so this name would be the first to
  // break a statement that had names pasted into it.
  const std::string table = "a]b";
  ASSERT_TRUE(driver->get_columns(schema, table));
  ASSERT_TRUE(driver->get_indexes(schema, table));
  ASSERT_TRUE(driver->get_constraints(schema, table));
  ASSERT_TRUE(driver->get_foreign_keys(schema, table));
  ASSERT_TRUE(driver->get_table_ddl(schema, table));
  const auto requests = sent();
  // Five calls make ten requests, so at least one of them reads in several steps. A change in the
  // number of queries behind a call must be matched here.
  ASSERT_EQ(requests.size(), 10u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.kind, "rpc");
    EXPECT_EQ(r.sql.find("a]b"), std::string::npos) << r.sql;
    // The schema is looked for as a string literal, quotes included.
    EXPECT_EQ(r.sql.find("'dbo'"), std::string::npos) << r.sql;
    // Checked before the two elements are read. Further parameters are allowed, but the schema and
    // the table must come first, in that order.
    ASSERT_GE(r.params.size(), 2u) << r.sql;
    EXPECT_EQ(r.params[0], schema);
    EXPECT_EQ(r.params[1], table);
  }
}

TEST_F(MssqlCatalogueTest, BatchesAnswerInRequestOrder) {
  const Strings known = {"orders", "pair", "nowhere", "shipments", "customers"};
  Strings twenty;
  // Steps of three through five names give the indexes 0, 3, 1, 4, 2 and then the same again:
  // orders, shipments, pair, customers, nowhere. Each name thus comes four times, in an order that
  // is not sorted, so an answer that was sorted or had its duplicates merged would fail.
  for (int i = 0; i < 20; ++i) twenty.push_back(known[(i * 3) % known.size()]);
  const auto columns = driver->get_columns_batch("dbo", twenty).value();
  ASSERT_EQ(columns.size(), 20u);
  for (std::size_t i = 0; i < twenty.size(); ++i) {
    EXPECT_EQ(columns[i].first, twenty[i]);
    // Each entry must equal what a single read of that table gives, and this includes nowhere,
    // which keeps its place in the answer.
    EXPECT_EQ(names_of(columns[i].second), names_of(driver->get_columns("dbo", twenty[i]).value())) << twenty[i];
  }
  const auto keys = driver->get_foreign_keys_batch("dbo", twenty).value();
  ASSERT_EQ(keys.size(), 20u);
  EXPECT_EQ(keys[1].first, "shipments");
  EXPECT_EQ(keys[1].second.size(), 3u);
  // A table without foreign keys stays in the answer with an empty list; leaving it out would
  // shift the entries after it.
  EXPECT_EQ(keys[3].first, "customers");
  EXPECT_TRUE(keys[3].second.empty());
  const auto indexes = driver->get_indexes_batch("dbo", twenty).value();
  ASSERT_EQ(indexes.size(), 20u);
  EXPECT_EQ(indexes[1].first, "shipments");

  // The batches above have sent requests of their own, which must be cleared before the check that
  // empty batches send none.
  peer.control("CLEAR_REQUESTS");
  EXPECT_TRUE(driver->get_indexes_batch("dbo", {}).value().empty());
  EXPECT_TRUE(driver->get_columns_batch("dbo", {}).value().empty());
  EXPECT_TRUE(mssql_test::requests(peer).empty()) << "an empty batch takes no client";

  // A failing table fails the batch with the client's text, unsanitised.
  const Strings with_failure = {"orders", "locked", "pair"};
  auto failed = driver->get_foreign_keys_batch("dbo", with_failure);
  ASSERT_FALSE(failed);
  EXPECT_THAT(mssql_test::query_text(failed.error()), lock_timeout());
  auto single = driver->get_columns("dbo", "locked");
  ASSERT_FALSE(single);
  EXPECT_THAT(mssql_test::query_text(single.error()), lock_timeout());
}

// The peer's fixture as the batches that build it on a real server.
Strings fixture_batches() {
  // The script writes the batches to its standard output, parted by zero bytes, and they are read
  // here through a pipe.
  const std::string command = zevrindb::testing::python_interpreter() + " " +
                              (zevrindb::testing::source_root() / "tds/tests/peer/catalogue.py").string();
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("could not run " + command);
  std::string text;
  char buf[4096];
  // Appending by length keeps the zero bytes in the text; appending the buffer as a C string would
  // stop at the first separator.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  // pclose gives the script's exit status, so output cut short by a failing script is refused
  // instead of being split.
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
  Strings batches;
  // When no separator is left, find returns npos and min turns it into the text's length, so the
  // last batch needs no closing zero byte. With "a\0b", of length 3, the batches are "a" from 0 to
  // 1 and "b" from 2 to 3; start then becomes 4 and the loop ends. A closing zero byte would add
  // an empty batch.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    batches.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return batches;
}

// A real SQL Server named by ZEVRINDB_TEST_MSSQL_HOST (with _PORT, _USER,
// _PASSWORD, _TRUST_CERT=1) when there is one, with the fixture built by real
// DDL in a database of its own; else the scripted peer. Both answer alike.
TEST(MssqlCatalogueFixture, TheNamedServerAndThePeerAnswerAlike) {
  // Declared in this order so that destruction runs backwards: the drivers close before the trust
  // entry and the peer go away. In a run against the peer, admin stays null.
  std::unique_ptr<Peer> peer;
  std::unique_ptr<mssql_test::TrustPeers> trust;
  std::unique_ptr<MssqlDriver> admin;
  std::unique_ptr<MssqlDriver> driver;
  // The process id keeps runs apart that share one server.
  const std::string database = fmt::format("zevrindb_catalogue_{}", ::getpid());
  const Strings batches = fixture_batches();
  ASSERT_GT(batches.size(), 20u);
  // Fixing both ends of the list catches a wrong split, such as an empty batch at the end.
  EXPECT_EQ(batches.front(), "CREATE SCHEMA [dbx]");
  EXPECT_EQ(batches.back(), "CREATE SYNONYM [dbo].[syn_orders] FOR dbo.orders");
  if (auto live = mssql_test::live_server_info()) {
    // The first driver opens on the configured database and creates the new one. The second
    // connects straight into the new database, so the fixture is built there, and admin remains
    // outside it for the final drop.
    admin = build(*live, mssql_test::fast_timing(), mssql_test::fast_pool()).value();
    ASSERT_TRUE(admin->execute_with_max_rows(fmt::format("CREATE DATABASE [{}]", database), 10));
    live->database = database;
    driver = build(*live, mssql_test::fast_timing(), mssql_test::fast_pool()).value();
    // Sent one at a time because SQL Server wants statements such as CREATE SCHEMA to come first
    // in their batch.
    for (const auto& batch : batches) {
      auto ran = driver->execute_with_max_rows(batch, 10);
      ASSERT_TRUE(ran) << batch << ": " << ran.error().message();
    }
  } else {
    peer = std::make_unique<Peer>();
    trust = std::make_unique<mssql_test::TrustPeers>(std::vector<const Peer*>{peer.get()});
    driver = mssql_test::connect_driver(*peer);
  }
  EXPECT_EQ(driver->list_schemas().value(), (Strings{"dbo", "dbx", "sales"}));
  EXPECT_EQ(driver->get_table_ddl("dbo", "orders").value(), mssql_test::kOrdersDdl);
  EXPECT_EQ(driver->get_view_definition("dbo", "active_orders").value(), mssql_test::kActiveOrdersText);
  // The view exists but its text cannot be had, which is a success holding no value and not an
  // error.
  EXPECT_EQ(driver->get_view_definition("dbo", "secret_view").value(), std::nullopt);
  // A synonym that resolves to a table is still not a table to the DDL call: the name is reported
  // as not found, in brackets and with its schema.
  for (const char* other : {"proc_orders", "syn_orders"}) {
    auto ddl = driver->get_table_ddl("dbo", other);
    ASSERT_FALSE(ddl);
    EXPECT_EQ(mssql_test::query_text(ddl.error()), fmt::format("table not found: [dbo].[{}]", other));
  }
  const auto keys = driver->get_constraints("dbo", "pair").value();
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].columns, (Strings{"b", "a"}));
  const auto foreign = driver->get_foreign_keys("dbo", "shipments").value();
  ASSERT_EQ(foreign.size(), 3u);
  EXPECT_EQ(foreign[0].on_update, ReferentialAction::SetNull);
  EXPECT_EQ(foreign[2].referenced_column, "code");
  EXPECT_TRUE(driver->get_indexes("dbo", "checked").value().empty());
  if (admin) {
    // The driver goes first so that its own connections to the database are closed. SINGLE_USER
    // WITH ROLLBACK IMMEDIATE then ends whatever sessions remain, since SQL Server refuses to drop
    // a database that is in use.
    driver.reset();
    EXPECT_TRUE(admin->execute_with_max_rows(
        fmt::format("ALTER DATABASE [{0}] SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP DATABASE [{0}]", database),
        10));
  }
}

}  // namespace
}  // namespace zevrindb::driver_mssql
