// CSV records and field values of the import, by case: the plain comma
// split, RFC 4180 quoting, line ends and counting, and the typing of
// unquoted fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/writer.hpp"
#include "zevrindb/ops/data/csv_reader.hpp"
#include "zevrindb/ops/data/import_engine.hpp"

namespace zevrindb::ops::data {
namespace {

// A record as "line:field|field", quoted fields in brackets, so a case reads on one line.
std::vector<std::string> shown(const CsvText& csv) {
  std::vector<std::string> out;
  for (const CsvRecord& record : csv.records) {
    std::string text = std::to_string(record.line) + ":";
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (i > 0) text += "|";
      const CsvField& field = record.fields[i];
      text += field.quoted ? "[" + field.text + "]" : field.text;
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST(CsvReaderTest, RecordsByCase) {
  const struct {
    std::string name;
    std::string text;
    std::vector<std::string> records;
    std::optional<std::size_t> unterminated = std::nullopt;
  } cases[] = {
      {"empty text", "", {}},
      {"blank header stays", "\n", {"1:"}},
      {"three values and a trailing comma", "h\n1, 2 ,3,", {"1:h", "2:1|2|3|"}},
      {"quoted value loses its quotes", "h\n\"x\",y", {"1:h", "2:[x]|y"}},
      {"stray quotes at the ends of an unquoted field", "h\nab\"\" ,c\"d", {"1:h", "2:ab|c\"d"}},
      {"comma inside quotes", "h\n\"Smith, John\",2", {"1:h", "2:[Smith, John]|2"}},
      {"doubled quote", "h\n\"a \"\"b\"\"\"", {"1:h", "2:[a \"b\"]"}},
      {"quoted line break spans lines", "h\n\"one\ntwo\",3\nnext", {"1:h", "2:[one\ntwo]|3", "4:next"}},
      {"quoted CRLF kept as written", "h\r\n\"a\r\nb\"\r\nc\r\n", {"1:h", "2:[a\r\nb]", "4:c"}},
      {"CRLF and LF endings", "a,b\r\n1,2\n3,4\r\n", {"1:a|b", "2:1|2", "3:3|4"}},
      {"blank lines counted but skipped", "h\n\n  \t\r\nx\n", {"1:h", "4:x"}},
      {"white space around a quoted field", "h\n  \"a,b\"  ,c", {"1:h", "2:[a,b]|c"}},
      {"empty quoted field is not blank", "h\n\"\"", {"1:h", "2:[]"}},
      {"unterminated quote stops at its line", "h\n1\n\"open,\n2\n3", {"1:h", "2:1"}, 3},
      {"unterminated quote in the header", "\"h\n1", {}, 1},
  };
  for (const auto& c : cases) {
    const CsvText csv = csv_reader(c.text);
    EXPECT_EQ(shown(csv), c.records) << c.name;
    EXPECT_EQ(csv.unterminated_line, c.unterminated) << c.name;
  }
}

TEST(CsvReaderTest, FieldValuesGoToTheServerAsText) {
  // Anything but a null stays the text as written: the server converts it by
  // the column's type, so no digit, leading zero or exponent is lost on the way.
  const struct {
    std::string field;
    bool quoted;
    bool boolean_column;
    std::string json;
  } cases[] = {
      {"", false, false, "null"},
      {"NULL", false, false, "null"},
      {"nUlL", false, true, "null"},
      {"", true, false, "\"\""},
      {"NULL", true, false, "\"NULL\""},
      {"007", false, false, "\"007\""},
      {"1e5", false, false, "\"1e5\""},
      {"NaN", false, false, "\"NaN\""},
      {"-Infinity", false, false, "\"-Infinity\""},
      {"401013266745e5661589292315434968", false, false, "\"401013266745e5661589292315434968\""},
      {"12345678901234.123456", false, false, "\"12345678901234.123456\""},
      {"9223372036854775808", false, false, "\"9223372036854775808\""},
      {"-12", false, false, "\"-12\""},
      {"TRUE", false, false, "\"TRUE\""},
      {"TRUE", false, true, "true"},
      {"false", false, true, "false"},
      {"true", true, true, "\"true\""},
      {"yes", false, true, "\"yes\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::json::to_compact(csv_value(CsvField{c.field, c.quoted}, c.boolean_column)), c.json)
        << (c.quoted ? "quoted " : "") << c.field;
  }
}

}  // namespace
}  // namespace zevrindb::ops::data
