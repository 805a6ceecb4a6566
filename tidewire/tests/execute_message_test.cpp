// Execute requests byte for byte against hand-written expectations.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "messages/execute.hpp"
#include "tidewire/dbobject.hpp"
#include "tidewire/packet.hpp"
#include "tidewire/types/oson.hpp"

namespace tidewire {
namespace {

// "03 5e" or "035e": spaces are ignored.
Bytes h(const std::string& text) {
  Bytes out;
  // The digits are gathered first and paired afterwards, so spaces may stand anywhere in the text.
  // A single digit left over at the end is dropped without an error.
  std::string digits;
  for (char c : text) {
    if (c != ' ' && c != '\n') digits.push_back(c);
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Each byte becomes two digits and a space, the last one included. Searches in this text can
// therefore match only at byte boundaries, provided the needle also starts with a whole byte.
std::string spaced_hex(ByteView bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02x} ", b);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the message body without packet headers. A failed write is reported with EXPECT, because
// ASSERT returns void and cannot be used in a function that returns bytes; the caller then gets
// what had been written so far.
Bytes message(const ExecuteMessage& m, std::uint8_t field_version = 24) {
  WriteBuffer buf;
  auto s = m.write_message(buf, field_version);
  EXPECT_TRUE(s) << s.error();
  return Bytes(buf.bytes().begin(), buf.bytes().end());
}

// Writes one value alone, without its description and without the 07 byte that starts a row.
Bytes value_bytes(const Value& v) {
  WriteBuffer buf;
  auto s = write_bind_value(buf, v);
  EXPECT_TRUE(s) << v << ": " << s.error();
  return Bytes(buf.bytes().begin(), buf.bytes().end());
}

// Puts a statement in the state it has after the server gave it a cursor. The ExecuteMessage
// constructor looks at both fields when it picks the function code.
Statement with_cursor(const std::string& sql, std::uint16_t cursor, bool executed) {
  Statement s(sql);
  s.cursor_id = cursor;
  s.executed = executed;
  return s;
}

bool ends_with(const Bytes& all, const Bytes& tail) {
  // The size is compared first, since otherwise the subtraction could step before the start of a
  // shorter array.
  return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - static_cast<long>(tail.size()));
}

// The constructor picks one of three codes: 78 runs an open cursor again and fetches rows, 4 runs
// it again without prefetch, and 94 is the full execute. The short forms need a cursor, an earlier
// execute and a query, DML or PL/SQL text, with none of the special options set.
TEST(TidewireExecuteMessageTest, FunctionCodes) {
  struct Case {
    const char* what;
    Statement statement;
    ExecuteOptions options;
    int expected;
  };
  // Each special case keeps cursor 7 and executed set, so that the one extra flag is the only
  // reason for falling back to 94.
  Statement define = with_cursor("SELECT c FROM t", 7, true);
  define.requires_define = true;
  ExecuteOptions scrollable = ExecuteOptions::query();
  scrollable.scrollable = true;
  ExecuteOptions parse_only = ExecuteOptions::query();
  parse_only.parse_only = true;
  ExecuteOptions batch = ExecuteOptions::dml();
  batch.batch_errors = true;
  const Case cases[] = {
      {"query, cursor, executed, prefetch 100", with_cursor("SELECT 1 FROM dual", 7, true), ExecuteOptions::query(),
       78},
      {"query, prefetch 0", with_cursor("SELECT 1 FROM dual", 7, true), ExecuteOptions::query(0), 4},
      {"dml", with_cursor("DELETE FROM t", 7, true), ExecuteOptions::dml(), 4},
      {"pl/sql", with_cursor("BEGIN NULL; END;", 7, true), ExecuteOptions::dml(), 4},
      {"ddl", with_cursor("DROP TABLE t", 7, true), ExecuteOptions::dml(), 94},
      {"not executed", with_cursor("SELECT 1 FROM dual", 7, false), ExecuteOptions::query(), 94},
      {"no cursor", with_cursor("SELECT 1 FROM dual", 0, true), ExecuteOptions::query(), 94},
      {"requires define", define, ExecuteOptions::query(), 94},
      {"empty text", with_cursor("", 7, true), ExecuteOptions::dml(), 94},
      {"scrollable", with_cursor("SELECT 1 FROM dual", 7, true), scrollable, 94},
      {"parse only", with_cursor("SELECT 1 FROM dual", 7, true), parse_only, 94},
      {"batch errors", with_cursor("DELETE FROM t", 7, true), batch, 94},
  };
  for (const Case& c : cases) {
    const ExecuteMessage m(c.statement, c.options);
    EXPECT_EQ(m.function_code, c.expected) << c.what;
    EXPECT_EQ(m.sequence_number, 1) << c.what;
    EXPECT_TRUE(m.bind_rows.empty()) << c.what;
  }
}

TEST(TidewireExecuteMessageTest, QueryWithoutBindsByteForByte) {
  const Statement s("SELECT 1 FROM DUAL");
  ExecuteMessage m(s, ExecuteOptions::query());
  m.sequence_number = 3;
  // Numbers are written as a length byte followed by the value, so 100 is 01 64, and zero is a
  // single 00. Each line is one field or group in the order it is sent; a field left out would
  // shift the rest.
  const Bytes expected = cat({
      h("03 5e 03"),  // function call 94, sequence 3
      h("00"),        // ub8 0 from field version 18
      h("02 80 61"),  // options: parse, execute, fetch, not PL/SQL
      h("00"),        // cursor 0
      h("01 01 12"),  // parse case: the text's length, 18
      h("01 01 0d"),  // 13 array entries
      h("00 00 00"),
      h("01 64"),           // 100 rows
      h("04 7f ff ff ff"),  // longest LONG
      h("00 00"),           // no binds
      h("00 00 00 00 00"),
      h("00 00"),  // no defines
      h("00 00 01 00 00 00 00 00"),
      h("00 00 00"),        // no DML row counts
      h("00 00 00 00 00"),  // field version 8
      h("00 00"),           // field version 9
      h("12"),
      text_bytes("SELECT 1 FROM DUAL"),
      h("01 01"),
      h("00"),  // no cursor yet: 0 rows
      h("00 00 00 00 00"),
      h("01 01"),  // a query
      h("00"),
      h("02 80 00"),  // DML flags
      h("00 00"),     // not scrollable
      h("00"),
  });
  EXPECT_EQ(spaced_hex(message(m)), spaced_hex(expected));
  // 0x8061 is the sum of parse 0x01, execute 0x20, fetch 0x40 and 0x8000 for a statement that is
  // not PL/SQL.
  EXPECT_EQ(m.execute_options(), 0x8061u);

  Capabilities caps;
  auto packet = m.build_request_with_sdu(caps, true);
  ASSERT_TRUE(packet);
  // Ten bytes stand before the body: an eight-byte packet header and two bytes of data flags. The
  // body is 87 bytes, so the total is 97. The cast holds only while the whole packet stays below
  // 256 bytes.
  const auto total = static_cast<std::uint8_t>(expected.size() + 10);
  EXPECT_EQ(spaced_hex(*packet), spaced_hex(cat({h("00 00 00"), Bytes{total}, h("06 00 00 00 00 00"), expected})));
  // With the small form the length takes two bytes and the next two are zero, while the large form
  // uses all four for the length. The packet type 06 stays at offset 4 either way.
  auto small = m.build_request_with_sdu(caps, false);
  ASSERT_TRUE(small);
  EXPECT_EQ(spaced_hex(*small), spaced_hex(cat({h("00"), Bytes{total}, h("00 00 06 00 00 00 00 00"), expected})));
}

// Comparing rows shows the single bits: binds add 0x08, commit 0x100, batch errors 0x80000, and a
// define request uses 0x10 in place of execute and fetch. PL/SQL drops 0x8000 and adds 0x400 only
// when it has binds.
TEST(TidewireExecuteMessageTest, OptionsWords) {
  struct Case {
    const char* what;
    Statement statement;
    ExecuteOptions options;
    std::vector<Value> values;
    std::uint32_t expected;
  };
  Statement define = with_cursor("SELECT c FROM t", 7, true);
  define.requires_define = true;
  define.no_prefetch = true;
  // Without a cursor the server has not seen the text yet, so the parse bit is added and 0x8010
  // becomes 0x8011.
  Statement define_fresh = define;
  define_fresh.cursor_id = 0;
  ExecuteOptions parse_only = ExecuteOptions::dml();
  parse_only.parse_only = true;
  // Commit is set on purpose: the expected 0x20001 shows that a request which only parses carries
  // neither the commit bit nor the execute bit.
  parse_only.commit = true;
  ExecuteOptions batch = ExecuteOptions::dml();
  batch.batch_errors = true;
  const Case cases[] = {
      {"query", Statement("SELECT 1 FROM dual"), ExecuteOptions::query(), {}, 0x8061},
      {"query with a bind", Statement("SELECT :a FROM dual"), ExecuteOptions::query(), {Value::integer(1)}, 0x8069},
      {"query, values only", Statement("SELECT 1 FROM dual"), ExecuteOptions::query(), {Value::integer(1)}, 0x8069},
      {"dml with a bind", Statement("UPDATE t SET a = :a"), ExecuteOptions::dml(), {Value::string("x")}, 0x8029},
      {"dml", Statement("DELETE FROM t"), ExecuteOptions::dml(), {}, 0x8021},
      {"dml with commit", Statement("DELETE FROM t"), ExecuteOptions::dml(true), {}, 0x8121},
      // The bind bit goes with every request that carries binds, PL/SQL included.
      {"pl/sql with binds", Statement("BEGIN :a := 1; END;"), ExecuteOptions::dml(), {Value::null()}, 0x0429},
      {"pl/sql", Statement("BEGIN NULL; END;"), ExecuteOptions::dml(), {}, 0x0021},
      {"ddl keeps parsing", with_cursor("DROP TABLE t", 7, true), ExecuteOptions::dml(), {}, 0x8021},
      {"define", define, ExecuteOptions::query(), {Value::integer(1)}, 0x8010},
      {"define without cursor", define_fresh, ExecuteOptions::query(), {}, 0x8011},
      {"parse only", Statement("DELETE FROM t"), parse_only, {}, 0x20001},
      {"batch errors", Statement("DELETE FROM t"), batch, {}, 0x88021},
  };
  for (const Case& c : cases) {
    ExecuteMessage m(c.statement, c.options);
    // Skipped for an empty list so that bind_rows stays empty, which is the state of a request
    // that was given no values.
    if (!c.values.empty()) m.set_bind_values(c.values);
    EXPECT_EQ(m.execute_options(), c.expected) << c.what << ": " << std::hex << m.execute_options();
    // The word follows the function code, the sequence number and the ub8 0.
    const Bytes body = message(m);
    // The encoded length depends on the value, so the expected word is encoded too and its size
    // decides how many bytes to compare.
    WriteBuffer word;
    ASSERT_TRUE(word.write_ub4(c.expected));
    EXPECT_EQ(spaced_hex(Bytes(body.begin() + 4, body.begin() + 4 + static_cast<long>(word.size()))),
              spaced_hex(word.bytes()))
        << c.what;
  }
}

TEST(TidewireExecuteMessageTest, ReexecuteLayouts) {
  const Statement query = with_cursor("SELECT 1 FROM dual", 7, true);
  ExecuteMessage fetch(query, ExecuteOptions::query());
  fetch.sequence_number = 9;
  // After the header come cursor 7, 100 rows and the options 0x20. The SQL text is not sent again,
  // since the cursor already stands for it.
  EXPECT_EQ(spaced_hex(message(fetch)), spaced_hex(h("03 4e 09 00  01 07  01 64  01 20  00")));
  // Field version 17 differs only by the missing zero after the sequence number.
  EXPECT_EQ(spaced_hex(message(fetch, 17)), spaced_hex(h("03 4e 09  01 07  01 64  01 20  00")));

  // Cursor 300 is 0x012C and so needs the two-byte form, 02 01 2c.
  const Statement dml = with_cursor("UPDATE t SET a = :a", 300, true);
  ExecuteMessage commit(dml, ExecuteOptions::dml(true));
  commit.set_bind_values({Value::string("xy")});
  EXPECT_EQ(commit.function_code, kFunctionReexecute);
  // No bind descriptions: the cursor keeps those of its first execute.
  EXPECT_EQ(spaced_hex(message(commit)), spaced_hex(h("03 04 01 00  02 01 2c  01 01  00  01 01  07 02 78 79")));
  ExecuteMessage no_commit(dml, ExecuteOptions::dml());
  no_commit.set_bind_values({Value::null()});
  // The number before the row is 0 without commit and 01 01 with it. The NULL bind still takes its
  // place in the row as a single 00.
  EXPECT_EQ(spaced_hex(message(no_commit)), spaced_hex(h("03 04 01 00  02 01 2c  01 01  00  00  07 00")));
}

TEST(TidewireExecuteMessageTest, TextBindDescriptionAndRow) {
  const Statement s("INSERT INTO t VALUES (:a)");
  ExecuteMessage m(s, ExecuteOptions::dml());
  m.set_bind_values({Value::string("abc")});
  EXPECT_EQ(m.execute_options(), 0x8029u);
  // The leading 01 is the text type and 01 03 is the size in bytes of "abc". The row that follows
  // is 07, then the length and the characters.
  const Bytes description = h("01 01 00 00  01 03  00  00  00  00  02 03 69  01  00  00");
  const Bytes row = h("07 03 61 62 63");
  const Bytes fv24 = message(m, 24);
  EXPECT_TRUE(ends_with(fv24, cat({description, row}))) << spaced_hex(fv24);
  // Bind count 1 follows the rows field (1 execution) and the LONG length.
  EXPECT_NE(spaced_hex(fv24).find("01 01 04 7f ff ff ff 01 01 "), std::string::npos) << spaced_hex(fv24);
  // Below field version 8 the last ub4 of the description is not sent.
  const Bytes fv7 = message(m, 7);
  EXPECT_TRUE(ends_with(fv7, cat({Bytes(description.begin(), description.end() - 1), row}))) << spaced_hex(fv7);
}

TEST(TidewireExecuteMessageTest, BindValueWireForms) {
  // 300 does not fit in one length byte, so this value takes the chunked form: fe, a chunk with
  // its length 02 01 2c, and a closing 00.
  std::string long_text(300, 'x');
  // 500,000 microseconds is 500,000,000 nanoseconds, or 1d cd 65 00 in the expected bytes.
  OracleTimestamp ts{2024, 3, 5, 14, 7, 9, 500000, 2, 0};
  const Bytes locator = h("aa bb");
  LobLocator lob;
  lob.locator = std::make_shared<const Bytes>(locator);
  lob.oracle_type = OracleType::Blob;
  struct Case {
    Value value;
    Bytes expected;
  };
  // Empty text, empty bytes, an empty rowid and an empty LOB all go out as the same 00 as NULL.
  // NUMBER uses base-100 digits stored plus 1, so 123.45 has the digits 1, 23, 45 and the bytes 02
  // 18 2e; a negative digit is stored as 101 minus itself and ends with 66. A rowid is 18 base-64
  // characters, where object 73000 is 17 * 4096 + 52 * 64 + 40, written R0o.
  const Case cases[] = {
      {Value::null(), h("00")},
      {Value::string(""), h("00")},
      {Value::bytes({}), h("00")},
      {Value::string("abc"), h("03 61 62 63")},
      {Value::string(long_text), cat({h("fe 02 01 2c"), text_bytes(long_text), h("00")})},
      {Value::bytes({1, 2}), h("02 01 02")},
      {Value::integer(1), h("02 c1 02")},
      {Value::integer(-1), h("03 3e 64 66")},
      {Value::number(OracleNumber{"123.45", false, false}), h("04 c2 02 18 2e")},
      {Value::floating(1.0), h("08 bf f0 00 00 00 00 00 00")},
      {Value::floating(-1.0), h("08 40 0f ff ff ff ff ff ff")},
      {Value::date(OracleDate{2024, 3, 5, 14, 7, 9}), h("07 78 7c 03 05 0f 08 0a")},
      // The zone offset is not sent.
      {Value::timestamp(ts), h("0b 78 7c 03 05 0f 08 0a 1d cd 65 00")},
      {Value::rowid(RowId{73000, 7, 1234, 5}), cat({h("12"), text_bytes("AAAR0oAAHAAAATSAAF")})},
      {Value::rowid(RowId{}), h("00")},
      {Value::boolean(true), h("01 01")},
      {Value::boolean(false), h("01 00")},
      {Value::lob(lob), h("01 02 02 aa bb")},
      {Value::lob(lob::Empty{}), h("00")},
      {Value::lob(lob::Null{}), h("00")},
      {Value::cursor(RefCursor{}), h("01 00")},
      {Value::cursor(RefCursor{{}, 300, false}), h("01 01 02 01 2c")},
      {Value::collection(DbObject("T")), h("00 00 00 00 00 01 01")},
  };
  for (const Case& c : cases) EXPECT_EQ(spaced_hex(value_bytes(c.value)), spaced_hex(c.expected)) << c.value;

  // JSON: the fixed value locator, then the OSON image.
  const nlohmann::ordered_json doc = {{"a", 1}};
  // The image is encoded separately so that the test depends on its length but not on its content.
  const Bytes image = OsonEncoder::encode(doc).value();
  const Bytes json = value_bytes(Value::json(JsonDocument(doc)));
  const Bytes locator_head = h("01 28 28 00 26 00 04 61 08 00 00 00 01");
  // The slices below need 43 bytes before the image: 3 for the two lengths and 40 (0x28) for the
  // locator. The assertion keeps them inside the array.
  ASSERT_GE(json.size(), 43u + image.size());
  EXPECT_EQ(spaced_hex(Bytes(json.begin(), json.begin() + 13)), spaced_hex(locator_head));
  // The locator holds the image length as eight big-endian bytes. The single cast byte is enough
  // only because this image is shorter than 256 bytes.
  EXPECT_EQ(spaced_hex(Bytes(json.begin() + 13, json.begin() + 21)),
            spaced_hex(Bytes{0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(image.size())}));
  EXPECT_EQ(spaced_hex(Bytes(json.begin() + 21, json.begin() + 43)), spaced_hex(Bytes(22, 0)));
  // After the locator the image follows with its own length byte.
  EXPECT_EQ(spaced_hex(Bytes(json.begin() + 43, json.end())),
            spaced_hex(cat({Bytes{static_cast<std::uint8_t>(image.size())}, image})));
}

// Compares the description that goes before the rows for each kind of value. The first byte is the
// type and the size begins at the fifth, as in 02 ... 01 16 for a NUMBER of up to 22 bytes.
TEST(TidewireExecuteMessageTest, BindDescriptions) {
  LobLocator blob;
  blob.locator = std::make_shared<const Bytes>(h("aa"));
  blob.oracle_type = OracleType::Blob;
  DbObject with_oid("NUMS");
  // A collection finds its type identifier under this attribute name. It appears in the
  // description as 01 02 02 ab cd, while a collection without one sends 00 there.
  with_oid.set("_type_oid", Value::bytes(h("ab cd")));
  struct Case {
    Value value;
    const char* description;
  };
  // NULL has no type of its own, so it is described like an empty string: text with size 1 rather
  // than 0. A rowid is also described as text, with size 0x12 for its 18 characters.
  const Case cases[] = {
      {Value::null(), "01 01 00 00 01 01 00 00 00 00 02 03 69 01 00 00"},
      {Value::string(""), "01 01 00 00 01 01 00 00 00 00 02 03 69 01 00 00"},
      {Value::bytes({1, 2}), "17 01 00 00 01 02 00 00 00 00 00 00 00 00"},
      {Value::integer(5), "02 01 00 00 01 16 00 00 00 00 00 00 00 00"},
      {Value::number(OracleNumber{"5", true, false}), "02 01 00 00 01 16 00 00 00 00 00 00 00 00"},
      {Value::floating(0.5), "65 01 00 00 01 08 00 00 00 00 00 00 00 00"},
      {Value::date(OracleDate{2000, 1, 1, 0, 0, 0}), "0c 01 00 00 01 07 00 00 00 00 00 00 00 00"},
      {Value::timestamp(OracleTimestamp{2000, 1, 1}), "b4 01 00 00 01 0d 00 00 00 00 00 00 00 00"},
      {Value::rowid(RowId{1, 0, 0, 0}), "01 01 00 00 01 12 00 00 00 00 02 03 69 01 00 00"},
      {Value::boolean(true), "fc 01 00 00 01 01 00 00 00 00 00 00 00 00"},
      {Value::lob(blob), "71 01 00 00 01 70 00 04 02 00 00 00 00 00 00 00 00 00"},
      {Value::lob(lob::Empty{}), "70 01 00 00 01 70 00 04 02 00 00 00 00 00 02 03 69 01 00 00"},
      {Value::json(JsonDocument(nlohmann::ordered_json{{"a", 1}})),
       "77 01 00 00 01 64 00 04 02 00 00 00 00 00 02 03 69 01 00 00"},
      {Value::vector(OracleVector(DenseVector(std::vector<float>(20, 1.0f)))),
       "7f 01 00 00 01 a0 00 04 02 00 00 00 00 00 00 00 00 00"},
      {Value::cursor(RefCursor{}), "66 01 00 00 00 00 00 00 00 00 00 00 00"},
      {Value::collection(DbObject("T")), "6d 01 00 00 00 00 00 00 00 00 00 00 00"},
      {Value::collection(with_oid), "6d 01 00 00 00 00 00 01 02 02 ab cd 00 00 00 00 00"},
  };
  const Statement s("SELECT 1 FROM dual");
  for (const Case& c : cases) {
    ExecuteMessage m(s, ExecuteOptions::query());
    m.set_bind_values({c.value});
    WriteBuffer buf;
    // Called directly, so the buffer holds only the description and the row and can be compared as
    // a whole.
    ASSERT_TRUE(write_bind_params(m, buf, 24)) << c.value;
    const Bytes all(buf.bytes().begin(), buf.bytes().end());
    EXPECT_EQ(spaced_hex(all), spaced_hex(cat({h(c.description), h("07"), value_bytes(c.value)}))) << c.value;
  }
}

TEST(TidewireExecuteMessageTest, SizeIsTheLargestOverAllRows) {
  const Statement s("INSERT INTO t VALUES (:a, :b)");
  ExecuteMessage m(s, ExecuteOptions::dml());
  // Set directly because set_bind_values gives a single row. The first column has sizes 1 and 4,
  // the second 1 and 3, so the descriptions must announce 4 and 3; taking the first row alone
  // would announce too little for the second.
  m.bind_rows = {{Value::string("a"), Value::bytes({1})}, {Value::string("abcd"), Value::bytes({1, 2, 3})}};
  WriteBuffer buf;
  ASSERT_TRUE(write_bind_params(m, buf, 24));
  const std::string all = spaced_hex(buf.bytes());
  // rfind with start 0 matches only at the very beginning, which makes this a prefix check.
  EXPECT_EQ(all.rfind("01 01 00 00 01 04 ", 0), 0u) << all;
  EXPECT_NE(all.find("17 01 00 00 01 03 "), std::string::npos) << all;
  // The descriptions are sent once for both rows, and each row then starts with its own 07.
  EXPECT_NE(all.find("07 01 61 01 01 07 04 61 62 63 64 03 01 02 03"), std::string::npos) << all;
}

// A define request tells the server how to return each column. Its entries have the layout of bind
// descriptions, but the sizes come from the column information and not from values.
TEST(TidewireExecuteMessageTest, DefineRequestSendsColumnDefinitions) {
  auto column = [](OracleType type, std::uint32_t buffer_size, std::uint8_t csfrm) {
    ColumnInfo c;
    c.oracle_type = type;
    c.buffer_size = buffer_size;
    c.csfrm = csfrm;
    return c;
  };
  const std::vector<ColumnInfo> columns = {
      column(OracleType::Number, 22, 0), column(OracleType::Varchar, 40, 1), column(OracleType::Clob, 0, 1),
      column(OracleType::Rowid, 0, 0),   column(OracleType::Long, 0, 1),     column(OracleType::Json, 0, 0),
      column(OracleType::Blob, 0, 0),
  };
  // Some sizes do not come from buffer_size: a rowid is requested as text of 4000 bytes (0f a0),
  // LONG with the longest length, and JSON with 1,000,000 (0f 42 40). That last number needs three
  // bytes but is sent in four, with a leading zero.
  const std::string defines[] = {
      "02 01 00 00 01 16 00 00 00 00 00 00 00 00",
      "01 01 00 00 01 28 00 00 00 00 02 03 69 01 00 00",
      "70 01 00 00 00 00 04 02 00 00 00 00 00 02 03 69 01 00 00",
      "01 01 00 00 02 0f a0 00 00 00 00 00 00 00 00",
      "08 01 00 00 04 7f ff ff ff 00 00 00 00 02 03 69 01 00 00",
      "77 01 00 00 04 00 0f 42 40 00 04 02 00 00 00 00 00 00 00 04 00 0f 42 40 00",
      "71 01 00 00 00 00 04 02 00 00 00 00 00 00 00 00 00",
  };
  Bytes expected;
  Bytes expected_fv7;
  for (const std::string& d : defines) {
    const Bytes b = h(d);
    expected.insert(expected.end(), b.begin(), b.end());
    // Below field version 8 each definition lacks its final ub4, which is a single 00 in these
    // rows, so one byte per column is dropped.
    expected_fv7.insert(expected_fv7.end(), b.begin(), b.end() - 1);
  }
  WriteBuffer buf;
  ASSERT_TRUE(write_column_defines(columns, buf, 24));
  EXPECT_EQ(spaced_hex(buf.bytes()), spaced_hex(expected));
  WriteBuffer old;
  ASSERT_TRUE(write_column_defines(columns, old, 7));
  EXPECT_EQ(spaced_hex(old.bytes()), spaced_hex(expected_fv7));

  // The statement has a cursor and was executed, but requires_define still forces the full
  // execute, as the function code below confirms.
  Statement s = with_cursor("SELECT a, b, c, d, e, f, g FROM t WHERE k = :k", 5, true);
  s.set_columns(columns);
  s.requires_define = true;
  s.no_prefetch = true;
  ExecuteMessage m(s, ExecuteOptions::query());
  m.set_bind_values({Value::integer(1)});  // not sent: a define request carries no bind data
  EXPECT_EQ(m.function_code, kFunctionExecute);
  const Bytes body = message(m);
  EXPECT_EQ(m.execute_options(), 0x8010u);
  // The definitions end the message. A bind row after them would break this check.
  EXPECT_TRUE(ends_with(body, expected)) << spaced_hex(body);
  // No binds announced, seven definitions, 100 rows, DML flags 0.
  EXPECT_NE(spaced_hex(body).find("01 64 04 7f ff ff ff 00 00 00 00 00 00 00 01 01 07 "), std::string::npos)
      << spaced_hex(body);
  EXPECT_TRUE(ends_with(Bytes(body.begin(), body.end() - static_cast<long>(expected.size())),
                        h("01 64 00 00 00 00 00 01 01 00 00 00 00 00")))
      << spaced_hex(body);
}

TEST(TidewireExecuteMessageTest, FieldVersionAdditions) {
  const Statement s("SELECT :a FROM dual");
  ExecuteMessage m(s, ExecuteOptions::query());
  m.set_bind_values({Value::integer(7)});
  // The same message is written at versions on both sides of each change, so a difference in size
  // can come only from the version.
  const Bytes v7 = message(m, 7), v8 = message(m, 8), v9 = message(m, 9), v17 = message(m, 17), v18 = message(m, 18);
  // Version 8: five bytes in step 13 and one ub4 per bind; version 9: two more bytes.
  EXPECT_EQ(v8.size(), v7.size() + 5 + 1);
  // Nothing more is added between versions 9 and 17, as the next check shows.
  EXPECT_EQ(v9.size(), v8.size() + 2);
  EXPECT_EQ(v17.size(), v9.size());
  // Version 18 puts a ub8 0 right after the sequence number, nothing else.
  Bytes without_ub8 = v18;
  // Checked before the erase, so that the byte removed is known to be the added zero.
  ASSERT_EQ(v18[3], 0);
  without_ub8.erase(without_ub8.begin() + 3);
  EXPECT_EQ(spaced_hex(without_ub8), spaced_hex(v17));
}

// An encoding error must come back from build_request_with_sdu as the result, in place of a packet
// holding a half-written value.
TEST(TidewireExecuteMessageTest, EncodingErrorsEndTheBuild) {
  const Statement s("INSERT INTO t VALUES (:a)");
  DbObject no_oid("NUMS");
  no_oid.elements = {Value::integer(1)};
  DbObject bad_element("NUMS");
  // The identifier is given here as hex text and not as bytes. It gets past the identifier check,
  // so the error comes from the cursor element.
  bad_element.set("_type_oid", Value::string("0123"));
  bad_element.elements = {Value::cursor(RefCursor{})};
  LobLocator no_bytes;
  struct Case {
    Value value;
    std::string message;
  };
  const Case cases[] = {
      {Value::number(OracleNumber{"12x", false, false}), "data conversion error: "},
      {Value::number(OracleNumber{"", false, true}),
       "data conversion error: Empty string cannot be encoded as Oracle NUMBER"},
      {Value::collection(no_oid), "protocol error: Collection missing type OID for IN binding"},
      {Value::collection(bad_element), "Type Cursor not supported in collections"},
      {Value::lob(lob::Inline{{1, 2}}), "feature not supported: binding inline LOB data"},
      {Value::date(OracleDate{20000, 1, 1, 0, 0, 0}), "data conversion error: "},
  };
  Capabilities caps;
  for (const Case& c : cases) {
    ExecuteMessage m(s, ExecuteOptions::dml());
    m.set_bind_values({c.value});
    auto built = m.build_request_with_sdu(caps, true);
    ASSERT_FALSE(built) << c.value;
    // The expected text is searched for and not compared in full, because some rows give only the
    // prefix of the message.
    EXPECT_NE(built.error().message().find(c.message), std::string::npos) << built.error().message();
  }
}

TEST(TidewireExecuteMessageTest, BindCountsMustMatchTheValues) {
  Capabilities caps;
  struct Case {
    const char* sql;
    std::vector<Value> values;
    const char* message;
  };
  // In SQL each occurrence of a placeholder is a position of its own, so :a, :b, :a needs three
  // values although it has two names. Giving no values has its own wording.
  const Case cases[] = {
      {"SELECT :a, :b, :a FROM dual",
       {Value::integer(1), Value::integer(2)},
       "protocol error: statement has 3 bind positions but 2 values were given"},
      {"SELECT :a FROM dual", {}, "protocol error: statement has 1 bind placeholders but no values were given"},
      {"SELECT :a FROM dual",
       {Value::integer(1), Value::integer(2)},
       "protocol error: statement has 1 bind positions but 2 values were given"},
  };
  for (const Case& c : cases) {
    const Statement s(c.sql);
    ExecuteMessage m(s, ExecuteOptions::query());
    // Leaving bind_rows empty is what leads to the "no values were given" message.
    if (!c.values.empty()) m.set_bind_values(c.values);
    auto built = m.build_request_with_sdu(caps, true);
    ASSERT_FALSE(built) << c.sql;
    EXPECT_EQ(built.error().message(), c.message);
  }
  // In a PL/SQL block a repeated name shares one value: :a occurs twice here, and two values are
  // enough.
  const Statement plsql("BEGIN :a := :b + :a; END;");
  ExecuteMessage ok(plsql, ExecuteOptions::dml());
  ok.set_bind_values({Value::integer(1), Value::integer(2)});
  EXPECT_TRUE(ok.build_request_with_sdu(caps, true));
}

// Every packet's length field holds its real length, no packet exceeds the
// limit, and the data read back in order is the message.
void expect_framed(const Bytes& packets, const Bytes& message, std::size_t limit, bool large_sdu, const char* what) {
  Bytes joined;
  std::size_t offset = 0;
  int count = 0;
  while (offset < packets.size()) {
    // The fixed part of ten bytes must be present before the length, type and flags are read.
    ASSERT_GE(packets.size() - offset, 10u) << what;
    // The length is big-endian and counts the whole packet, header included, in four bytes or in
    // two.
    const std::size_t length = large_sdu
                                   ? (std::size_t{packets[offset]} << 24) | (std::size_t{packets[offset + 1]} << 16) |
                                         (std::size_t{packets[offset + 2]} << 8) | packets[offset + 3]
                                   : (std::size_t{packets[offset]} << 8) | packets[offset + 1];
    // Besides checking the header, this makes sure that the offset moves forward; a length of 0
    // would loop without end.
    ASSERT_GE(length, 10u) << what;
    ASSERT_LE(length, limit) << what;
    ASSERT_LE(offset + length, packets.size()) << what;
    // Type 6 is a data packet, and the two data flag bytes are zero in each packet, the last one
    // included.
    EXPECT_EQ(packets[offset + 4], 6) << what;
    EXPECT_EQ(packets[offset + 8], 0) << what;
    EXPECT_EQ(packets[offset + 9], 0) << what;
    joined.insert(joined.end(), packets.begin() + static_cast<long>(offset + 10),
                  packets.begin() + static_cast<long>(offset + length));
    offset += length;
    ++count;
  }
  EXPECT_EQ(joined, message) << what << " in " << count << " packets";
}

TEST(TidewireExecuteMessageTest, LongRequestsAreSplitIntoWholePackets) {
  struct Case {
    const char* what;
    std::size_t size;
    std::uint32_t sdu;
    bool large_sdu;
    std::size_t limit;
  };
  // The limit covers the ten leading bytes, so an SDU of 8192 carries 8182 bytes of message and
  // 8183 needs a second packet. With two-byte lengths the limit is 65535, however large the SDU
  // is. An SDU of 10 would leave no room for data, so packets of up to 512 bytes are allowed
  // there.
  const Case cases[] = {
      {"fits", 100, 8192, true, 8192},
      {"exactly one SDU", 8182, 8192, true, 8192},
      {"one byte over", 8183, 8192, true, 8192},
      {"beyond the SDU", 20000, 8192, true, 8192},
      {"beyond the 16-bit length field", 200000, 1u << 20, false, 65535},
      {"absurdly small SDU", 3000, 10, true, 512},
      {"empty", 0, 8192, true, 8192},
  };
  for (const Case& c : cases) {
    Bytes message(c.size);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so lost, repeated or
    // swapped pieces show up when the data is joined again.
    for (std::size_t i = 0; i < c.size; ++i) message[i] = static_cast<std::uint8_t>(i * 31 + 7);
    expect_framed(frame_data_request(message, c.sdu, c.large_sdu), message, c.limit, c.large_sdu, c.what);
  }

  // A bind of 100,000 bytes on a connection with 2-byte lengths.
  const Statement s("INSERT INTO t VALUES (:a)");
  ExecuteMessage m(s, ExecuteOptions::dml());
  m.set_bind_values({Value::string(std::string(100000, 'q'))});
  Capabilities caps;
  // The SDU is far above 65535, so it is the two-byte length field that forces the split.
  caps.sdu = 1u << 20;
  auto packets = m.build_request_with_sdu(caps, false);
  ASSERT_TRUE(packets);
  // message(m) writes with field version 24, so this comparison relies on default Capabilities
  // leading to the same layout.
  expect_framed(*packets, message(m), 65535, false, "large bind");
}

}  // namespace
}  // namespace tidewire
