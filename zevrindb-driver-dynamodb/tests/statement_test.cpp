#include <gtest/gtest.h>

#include "zevrindb/driver_dynamodb/statement.hpp"

namespace zevrindb::driver_dynamodb {
namespace {

TEST(PrepareStatement, SemicolonsAndFinalLimitComeOff) {
  struct Case {
    const char* typed;  // already trimmed
    const char* sent;
    std::optional<std::int32_t> limit;
    bool select;
  };
  const Case cases[] = {
      {"SELECT * FROM t LIMIT 5;", "SELECT * FROM t", 5, true},
      {"select * from t limit 7", "select * from t", 7, true},
      {"SELECT * FROM tXLIMIT 5", "SELECT * FROM tX", 5, true},
      {"SELECT * FROM t LIMIT 10 OFFSET 2", "SELECT * FROM t LIMIT 10 OFFSET 2", std::nullopt, true},
      {"SELECT * FROM t LIMIT x", "SELECT * FROM t LIMIT x", std::nullopt, true},
      {"SELECT * FROM t LIMIT 0", "SELECT * FROM t", 0, true},
      {"SELECT * FROM t LIMIT -3", "SELECT * FROM t", -3, true},
      {"SELECT * FROM t LIMIT +4", "SELECT * FROM t", 4, true},
      {"SELECT * FROM t LIMIT 99999999999", "SELECT * FROM t LIMIT 99999999999", std::nullopt, true},
      {"SELECT \"LIMIT\" FROM t WHERE a = 1", "SELECT \"LIMIT\" FROM t WHERE a = 1", std::nullopt, true},
      {"SELECT * FROM t;;", "SELECT * FROM t", std::nullopt, true},
      // White space between two semicolons ends the removal.
      {"SELECT * FROM t; ;", "SELECT * FROM t;", std::nullopt, true},
      {"SELECT*FROM t", "SELECT*FROM t", std::nullopt, false},
      {"INSERT INTO t VALUE {'a': 1};", "INSERT INTO t VALUE {'a': 1}", std::nullopt, false},
      {"(SELECT * FROM t)", "(SELECT * FROM t)", std::nullopt, false},
      {"", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const PartiqlStatement prepared = prepare_statement(c.typed);
    EXPECT_EQ(prepared.text, c.sent) << c.typed;
    EXPECT_EQ(prepared.limit, c.limit) << c.typed;
    EXPECT_EQ(prepared.select, c.select) << c.typed;
  }
}

TEST(PrepareStatement, TargetIsTheSmallerOfLimitAndCap) {
  EXPECT_EQ(target_rows(prepare_statement("SELECT * FROM t LIMIT 5"), 1000), 5);
  EXPECT_EQ(target_rows(prepare_statement("SELECT * FROM t LIMIT 5"), 3), 3);
  EXPECT_EQ(target_rows(prepare_statement("SELECT * FROM t LIMIT -1"), 3), -1);
  EXPECT_EQ(target_rows(prepare_statement("SELECT * FROM t"), 1000), 1000);
}

}  // namespace
}  // namespace zevrindb::driver_dynamodb
