/*
 * Checks how paged reads of a table get a repeatable row order. stable_row_order picks the
 * ordering columns from the table's columns and indexes: the primary key first, then a unique
 * index without nullable columns, then a nullable unique index followed by the other columns, and
 * finally all orderable columns. with_tie_breaker appends such a key to the user's sort, so that
 * rows equal under that sort still have a fixed order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevrindb/core/entities/page_order.hpp"

namespace zevrindb::core {
namespace {

// Columns are nullable and outside the primary key unless a case says otherwise, so each case
// spells out just what affects the choice.
Column page_col(std::string name, bool nullable = true, bool pk = false, std::string type = "int") {
  return Column{std::move(name), std::move(type), nullable, std::nullopt, pk};
}

using OrderNames = std::vector<std::string>;

TEST(PageOrderTest, ChoosesTheStrongestKey) {
  struct Case {
    const char* what;
    std::vector<Column> columns;
    std::vector<Index> indexes;
    OrderNames expected;
  };
  // An index sets the order of a composite key only if it covers the same columns: {y, x} does,
  // {y} alone does not. A unique index on a nullable column can commonly hold several NULLs, so b
  // alone could leave ties and a and c are added after it. An index naming an empty or unknown
  // column, or no column at all, is passed over.
  const std::vector<Case> cases = {
      {"single primary key", {page_col("a"), page_col("id", false, true)}, {}, {"id"}},
      {"composite key in the order of its index, not the table's",
       {page_col("x", false, true), page_col("y", false, true), page_col("v")},
       {Index{"t_pkey", {"y", "x"}, true}},
       {"y", "x"}},
      {"composite key without a matching index keeps table order",
       {page_col("x", false, true), page_col("y", false, true)},
       {Index{"other", {"y"}, true}},
       {"x", "y"}},
      {"primary key beats a unique index",
       {page_col("id", false, true), page_col("email", false)},
       {Index{"uq", {"email"}, true}},
       {"id"}},
      {"unique NOT NULL index preferred over a nullable one listed first",
       {page_col("a"), page_col("b", false), page_col("c", false)},
       {Index{"uq_a", {"a"}, true}, Index{"uq_bc", {"c", "b"}, true}},
       {"c", "b"}},
      {"non-unique index is no key", {page_col("a"), page_col("b")}, {Index{"ix", {"b"}, false}}, {"a", "b"}},
      {"nullable unique index leads, the other columns break NULL ties",
       {page_col("a"), page_col("b"), page_col("c")},
       {Index{"uq_b", {"b"}, true}},
       {"b", "a", "c"}},
      {"expression and unknown-column indexes are passed over",
       {page_col("a", false), page_col("b", false)},
       {Index{"expr", {""}, true}, Index{"gone", {"zz"}, true}, Index{"empty", {}, true}},
       {"a", "b"}},
      {"no key: every column in table order", {page_col("c"), page_col("a"), page_col("b")}, {}, {"c", "a", "b"}},
      {"no columns", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(stable_row_order(c.columns, c.indexes), c.expected) << c.what;
}

TEST(PageOrderTest, SkipsColumnsTheDatabaseCannotOrder) {
  const std::vector<Column> columns = {page_col("doc", false, false, "json"), page_col("n", true),
                                       page_col("id", false)};
  // The predicate receives the column's type name; with no index given, the columns it accepts are
  // used in table order.
  const auto orderable = [](std::string_view type) { return type != "json"; };
  EXPECT_EQ(stable_row_order(columns, {}, orderable), (OrderNames{"n", "id"}));
  // A unique index over an unorderable column cannot order the page either.
  const std::vector<Index> indexes = {Index{"uq_doc", {"doc"}, true}, Index{"uq_id", {"id"}, true}};
  // uq_doc is listed first and doc is NOT NULL, so without the predicate it would qualify.
  // Skipping it lets uq_id supply the key, and n is not needed.
  EXPECT_EQ(stable_row_order(columns, indexes, orderable), (OrderNames{"id"}));
}

TEST(PageOrderTest, KeyBreaksTiesAfterTheUserSort) {
  const OrderNames key = {"x", "y"};
  const std::vector<SortColumn> none;
  const std::vector<SortColumn> by_name = {{"name", SortDirection::Desc}};
  const std::vector<SortColumn> by_key_column = {{"y", SortDirection::Desc}};

  // Flattens each term to its name plus a sign, + for ascending and - for descending, so order and
  // direction are compared together.
  const auto terms = [](const std::vector<SortColumn>& sort) {
    std::vector<std::string> out;
    for (const SortColumn& s : sort) out.push_back(s.column + (s.direction == SortDirection::Asc ? "+" : "-"));
    return out;
  };
  // With no user sort the key alone orders the page, ascending in each column.
  EXPECT_EQ(terms(with_tie_breaker(none, key)), (OrderNames{"x+", "y+"}));
  EXPECT_EQ(terms(with_tie_breaker(by_name, key)), (OrderNames{"name-", "x+", "y+"}));
  // A key column the user sorts on keeps the user's direction and place.
  EXPECT_EQ(terms(with_tie_breaker(by_key_column, key)), (OrderNames{"y-", "x+"}));
}

}  // namespace
}  // namespace zevrindb::core
