#pragma once

// Texts that read rows, written as people and agents paste them: behind
// comments and parentheses, CTEs, VALUES, SHOW, EXPLAIN; each kind's own.

#include <optional>
#include <string>
#include <vector>

#include "integration/fixture_databases.hpp"

namespace zevrindb::server::testing {

struct RowText {
  std::string sql;
  int rows;  // -1: at least one
  std::optional<std::uint64_t> affected = std::nullopt;
};

// Texts reading `table` (written as statements write it), which holds exactly
// three rows with an integer column `id`.
inline std::vector<RowText> row_texts(Kind kind, const std::string& table) {
  const std::string& t = table;
  std::vector<RowText> cases = {
      {"-- monthly report\nSELECT id FROM " + t, 3},
      {"/* c */ SELECT id FROM " + t, 3},
      {"  /* a */ -- b\n  select id from " + t + " order by id", 3},
      {"WITH x AS (SELECT id FROM " + t + ") SELECT * FROM x", 3},
      {"-- lead\nWITH x AS (SELECT id FROM " + t + ") SELECT * FROM x", 3},
      {"VALUES (1), (2), (3)", 3},
  };
  const std::string unions = "(SELECT id FROM " + t + " WHERE id = 1) UNION (SELECT id FROM " + t + " WHERE id > 1)";
  switch (kind) {
    case Kind::Postgres:
      cases.insert(cases.end(), {{unions, 3},
                                 {"((SELECT id FROM " + t + "))", 3},
                                 {"TABLE " + t, 3},
                                 {"-- where are we\nSHOW search_path", 1},
                                 {"/* plan */ EXPLAIN SELECT id FROM " + t, -1}});
      break;
    case Kind::MariaDb:
      cases.insert(cases.end(), {{unions, 3},
                                 {"# hash comment\nSELECT id FROM " + t, 3},
                                 {"SHOW TABLES", -1},
                                 {"-- plan\nEXPLAIN SELECT id FROM " + t, -1}});
      break;
    case Kind::Sqlite:
      cases.insert(cases.end(), {{"SELECT 1 UNION SELECT 2 UNION SELECT 3", 3},
                                 {"-- columns\nPRAGMA table_info(" + t + ")", -1},
                                 {"EXPLAIN QUERY PLAN SELECT id FROM " + t, -1}});
      break;
    case Kind::Redshift:
      break;
  }
  return cases;
}

}  // namespace zevrindb::server::testing
