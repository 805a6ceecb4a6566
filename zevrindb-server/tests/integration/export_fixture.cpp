#include "integration/export_fixture.hpp"

#include <fmt/format.h>

namespace zevrindb::server::testing {

const std::vector<std::string> kExportTexts = {
    "a,b",
    "say \"hi\"",
    "line1\nline2",
    "cr\rhere",
    "crlf\r\nend",
    "=SUM(A1:A3)",
    "-5",
    "+1",
    "@x",
    "\ttab",
    "back\\slash",
    "trailing\\",
    "\\'); DROP TABLE t; --",
    "Zürich ünïcödé 東京",
};

std::string text_literal(Kind kind, const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'')
      out += "''";
    else if (c == '\\' && kind == Kind::MariaDb)
      out += "\\\\";
    else
      out.push_back(c);
  }
  return out + "'";
}

void create_export_cases(const FixtureDatabases& db, const std::string& name, bool specials) {
  const Kind kind = db.kind();
  const std::string table = kind == Kind::Postgres ? "app." + name : name;
  const char* ddl[] = {
      "CREATE TABLE {} (id integer PRIMARY KEY, label text, big bigint, real_value double precision, "
      "flag boolean, at timestamp(6), doc jsonb, raw bytea)",
      "CREATE TABLE {} (id int PRIMARY KEY, label text, big bigint, real_value double, flag boolean, "
      "at datetime(6), doc json, raw varbinary(64)) DEFAULT CHARSET=utf8mb4",
      "CREATE TABLE {} (id INTEGER PRIMARY KEY, label TEXT, big INTEGER, real_value REAL, flag BOOLEAN, "
      "at TEXT, doc TEXT, raw BLOB)",
  };
  db.run(fmt::format(fmt::runtime(ddl[static_cast<int>(kind)]), table));
  for (std::size_t i = 0; i < kExportTexts.size(); ++i) {
    db.run(
        fmt::format("INSERT INTO {} (id, label) VALUES ({}, {})", table, i + 1, text_literal(kind, kExportTexts[i])));
  }
  const auto bytes = [kind](const char* hex) {
    return kind == Kind::Postgres ? fmt::format("decode('{}', 'hex')", hex) : fmt::format("X'{}'", hex);
  };
  db.run(
      fmt::format("UPDATE {} SET big = 9007199254740993, real_value = 1.0, flag = TRUE, "
                  "at = '2024-05-06 07:08:09.123456', doc = {}, raw = {} WHERE id = 1",
                  table, text_literal(kind, R"({"k": "v \"q\""})"), bytes("00FF0A41")));
  db.run(fmt::format("UPDATE {} SET real_value = 0.1, big = -5, flag = FALSE, raw = {} WHERE id = 2", table,
                     bytes("6869")));
  if (!specials) return;
  if (kind == Kind::Postgres) {
    db.run(fmt::format("UPDATE {} SET real_value = 'NaN' WHERE id = 3", table));
    db.run(fmt::format("UPDATE {} SET real_value = '-Infinity' WHERE id = 4", table));
  } else if (kind == Kind::Sqlite) {
    db.run(fmt::format("UPDATE {} SET real_value = 9e999 WHERE id = 4", table));
  }
}

}  // namespace zevrindb::server::testing
