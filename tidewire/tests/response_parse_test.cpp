// The answer readers on hand-built messages.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "connection/response.hpp"

namespace tidewire {
namespace {

// Builders of answer bytes, written from the message layouts.
Bytes ub(std::uint64_t v) {
  if (v == 0) return {0};
  // Widths are 1, 2, 4 or 8, so a test that wants a length of 3 writes the bytes by hand. 1403 is
  // 057B and becomes 02 05 7B.
  const int width = v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x100000000ULL ? 4 : 8;
  Bytes out{static_cast<std::uint8_t>(width)};
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

Bytes str(const std::string& s) {
  Bytes out(s.size() + 1);
  // One byte holds the length, so texts have to stay under 253 bytes; from FD up the reader sees
  // markers.
  out[0] = static_cast<std::uint8_t>(s.size());
  std::copy(s.begin(), s.end(), out.begin() + 1);
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// An end-of-call block without its message type byte.
Bytes error_body(std::uint32_t code, std::uint16_t cursor, std::uint64_t rows, bool row_count_form,
                 const std::string& message = "") {
  // The numbers 1 to 13 and 77 are filler. A reader that is one field off finds a wrong cursor,
  // code or row count.
  Bytes out = cat({ub(77),      ub(1),  ub(2), ub(3), ub(4), ub(5),  ub(cursor), {0x01, 0xFF},
                   Bytes(6, 0), ub(7),  ub(8), {0},   ub(9), ub(10), ub(11),     {0, 0},
                   ub(12),      ub(13), ub(0), ub(0), ub(0), ub(0),  ub(code),   ub(rows)});
  if (row_count_form) out = cat({out, ub(1), ub(2)});
  // Code 0 has no message field at all, not even an empty one.
  if (code != 0) out = cat({out, str(message)});
  return out;
}

// Whole payloads open with these two bytes, while the single-block readers and the assembler are
// given bytes that start behind them.
const Bytes kFlags = {0x00, 0x00};

ColumnInfo column(OracleType type, const std::string& name = "C") {
  ColumnInfo c;
  c.name = name;
  c.oracle_type = type;
  return c;
}

TEST(TidewireResponseParseTest, ErrorBlocks) {
  // Error 0 reads no message, even with bytes behind it.
  ReadBuffer ok(cat({error_body(0, 7, 0, false), str("leftover")}));
  auto info = parse_error_info(ok);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->error_num, 0u);
  EXPECT_EQ(info->cursor_id, 7);
  EXPECT_FALSE(info->message);
  EXPECT_EQ(ok.remaining(), 9u);

  ReadBuffer failed(error_body(942, 3, 0, false, "  ORA-00942: table or view does not exist\n"));
  info = parse_error_info(failed);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->error_num, 942u);
  EXPECT_EQ(info->message, "ORA-00942: table or view does not exist");

  // The row-count form reads two more fields before the message.
  const Bytes counted = error_body(0, 1, 5, true);
  ReadBuffer with_count(counted);
  info = parse_error_info_with_rowcount(with_count);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->row_count, 5u);
  EXPECT_EQ(with_count.remaining(), 0u);
  ReadBuffer without(counted);
  ASSERT_TRUE(parse_error_info(without));
  // The plain reader stops before the two extra fields, 01 01 and 01 02. Picking the wrong reader
  // would leave four bytes that the next read takes for a message.
  EXPECT_EQ(without.remaining(), 4u);

  struct Case {
    Bytes payload;
    std::string message;
  };
  // The type byte sits behind the two flag bytes and must be 4. A block with code 0 still becomes
  // an Oracle error here, and with no message the text falls back to the code padded to five
  // digits, so ORA-00000 appears twice. In the last case the first field promises one byte that is
  // missing.
  const Case cases[] = {
      {{0, 0}, "protocol error: Error response too short"},
      {{0, 0, 6, 1}, "protocol error: Expected error message type 4, got 6"},
      {cat({kFlags, {4}, error_body(0, 0, 0, false)}), "ORA-00000: ORA-00000"},
      {cat({kFlags, {4}, error_body(1017, 0, 0, false, "invalid username/password; logon denied")}),
       "ORA-01017: invalid username/password; logon denied"},
      {cat({kFlags, {4}, Bytes{1}}), "buffer underflow: need 1 bytes but only 0 available"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error_response(c.payload).message(), c.message);
  const Error oracle = parse_error_response(cat({kFlags, {4}, error_body(0, 0, 0, false)}));
  ASSERT_TRUE(oracle.is<errors::Oracle>());
  EXPECT_EQ(oracle.get_if<errors::Oracle>()->code, 0u);
}

TEST(TidewireResponseParseTest, WarningsAndPiggybacks) {
  // A warning without a number has no text to read.
  ReadBuffer warning(cat({ub(0), ub(5), ub(0), str("after")}));
  // The second field says 5, but with number 0 the text stays unread: its length byte and five
  // letters make the six bytes left.
  ASSERT_TRUE(skip_warning(warning));
  EXPECT_EQ(warning.remaining(), 6u);
  ReadBuffer with_text(cat({ub(28002), ub(5), ub(0), str("hello")}));
  ASSERT_TRUE(skip_warning(with_text));
  EXPECT_EQ(with_text.remaining(), 0u);

  struct Case {
    int opcode;
    Bytes body;
    std::string error;  // empty: the whole body is read
  };
  const Bytes entry = cat({ub(1), str("k"), ub(1), str("v"), ub(0)});
  // Opcodes 4 and 5 come with and without an entry. At a count of zero, 4 drops the byte that
  // follows the count while 5 keeps it, so their layouts differ there. The last case gives opcode
  // 2 a length of 3, more than a two-byte number allows.
  const Case cases[] = {
      {0, {}, "protocol error: unknown server-side piggyback opcode 0"},
      {1, {}, ""},
      {2, cat({ub(3), str("abc")}), ""},
      {3, {}, ""},
      {4, cat({ub(1), {0}, ub(1), {0}, entry, ub(0), ub(0), ub(0)}), ""},
      {4, cat({ub(1), {0}, ub(0), ub(0), ub(0), ub(0)}), ""},
      {5, cat({ub(1), {0}, ub(0), {0}, ub(9)}), ""},
      {5, cat({ub(1), {0}, ub(1), {0}, entry, ub(9)}), ""},
      {6, {}, "protocol error: unknown server-side piggyback opcode 6"},
      {7, str("seven"), ""},
      {8, cat({ub(1), {0}, ub(2), ub(3), {0}, ub(3), str("eig")}), ""},
      {9, cat({ub(1), {0}}), ""},
      {10, cat({ub(1), {0}, ub(2), ub(3), ub(4)}), ""},
      {2, cat({Bytes{3, 0, 0, 0}, str("x")}), "invalid length indicator: 3"},
  };
  for (const Case& c : cases) {
    // EE behind the body should be the one byte left: a skip that goes too far or stops early
    // changes that count.
    ReadBuffer buf(cat({Bytes{static_cast<std::uint8_t>(c.opcode)}, c.body, Bytes{0xEE}}));
    auto s = skip_server_side_piggyback(buf);
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.opcode << ": " << s.error();
      EXPECT_EQ(buf.remaining(), 1u) << c.opcode;
    } else {
      ASSERT_FALSE(s) << c.opcode;
      EXPECT_EQ(s.error().message(), c.error) << c.opcode;
    }
  }
}

TEST(TidewireResponseParseTest, BitVectorRows) {
  const std::vector<ColumnInfo> columns(9, column(OracleType::Varchar));
  std::vector<Value> previous;
  for (int i = 0; i < 9; ++i) previous.push_back(Value::string(fmt::format("p{}", i)));
  // Bits count from the lowest, so 0101 marks columns 0 and 2 as sent. Nine columns need nine bits
  // and the vector has eight, so column 8 falls behind its end and is read from the message too.
  // The other six keep the value of the previous row.
  const std::optional<Bytes> bits = Bytes{0b0000'0101};
  const Bytes sent = cat({str("a"), str("b"), str("c"), str("z")});

  ReadBuffer with_previous(sent);
  auto row = parse_row_data_with_bitvector(with_previous, columns, 24, bits, &previous);
  ASSERT_TRUE(row) << row.error();
  const std::vector<Value> expected = {Value::string("a"),  Value::string("p1"), Value::string("b"),
                                       Value::string("p3"), Value::string("p4"), Value::string("p5"),
                                       Value::string("p6"), Value::string("p7"), Value::string("c")};
  EXPECT_EQ(row->values, expected);
  EXPECT_EQ(with_previous.remaining(), 2u);

  ReadBuffer alone(sent);
  row = parse_row_data_with_bitvector(alone, columns, 24, bits, nullptr);
  ASSERT_TRUE(row);
  // Without a previous row an unsent column becomes null instead of failing.
  EXPECT_TRUE(row->values[1].is_null());
  EXPECT_EQ(row->values[8], Value::string("c"));
}

TEST(TidewireResponseParseTest, QueryAndDmlLoops) {
  Capabilities caps;
  const std::vector<ColumnInfo> columns = {column(OracleType::Number, "N"), column(OracleType::Varchar, "V")};
  // C1 02 is the NUMBER 1. Row values of this type come back as text, hence the string compared
  // below.
  const Bytes row1 = cat({{7}, str("\xC1\x02"), str("one")});
  const Bytes row2 = cat({{21}, ub(2), {0b10}, {7}, str("two")});  // column 0 repeats
  // 1403 is how the server says that the rows have run out, so it completes the result and is not
  // returned as an error.
  const Bytes end = cat({{4}, error_body(1403, 9, 2, true, "ORA-01403: no data found")});

  auto done = parse_query_response_eor(cat({kFlags, row1, row2, end}), caps, columns);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(done->complete);
  EXPECT_EQ(done->result.cursor_id, 9);
  EXPECT_EQ(done->result.row_count, 2u);
  ASSERT_EQ(done->result.rows.size(), 2u);
  EXPECT_EQ(done->result.rows[1].values[0], Value::string("1"));
  EXPECT_EQ(done->result.rows[1].values[1], Value::string("two"));

  // A payload that ends between messages is a success with complete false. One that ends inside a
  // row, like the cut one below that lacks the last two letters, is an underflow.
  auto open = parse_query_response_eor(cat({kFlags, row1}), caps, columns);
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->complete);
  EXPECT_EQ(open->result.rows.size(), 1u);
  const Bytes cut = cat({kFlags, row1});
  auto short_row = parse_query_response_eor(ByteView(cut).first(cut.size() - 2), caps, columns);
  ASSERT_FALSE(short_row);
  EXPECT_TRUE(short_row.error().is<errors::BufferUnderflow>());

  // Type 5 ends the walk: the block behind it is not read.
  auto stopped = parse_query_response_eor(cat({kFlags, row1, {5}, end}), caps, columns);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->complete);
  EXPECT_EQ(stopped->result.cursor_id, 0);

  // 942, unlike 1403, fails the call. The server text already starts with its code and the error
  // puts the code in front again, so it appears twice; the blank at the end is trimmed.
  auto failed = parse_query_response_eor(cat({kFlags, {4}, error_body(942, 1, 0, true, "ORA-00942: gone ")}), caps, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "ORA-00942: ORA-00942: gone");
  EXPECT_EQ(parse_query_response_eor(kFlags, caps, {}).error().message(), "protocol error: Query response too short");

  // A bit vector before any describe reads only its count.
  auto no_columns = parse_query_response_eor(cat({kFlags, {21}, ub(0), end}), caps, {});
  ASSERT_TRUE(no_columns) << no_columns.error();
  EXPECT_TRUE(no_columns->complete);

  // Behind the end block, 04 FF would open another block with an invalid length, so success shows
  // that the walk was over by then.
  auto dml = parse_dml_response(cat({kFlags, {2}, {4}, error_body(0, 4, 5, true), {29}, {4, 0xFF}}));
  ASSERT_TRUE(dml) << dml.error();
  EXPECT_EQ(dml->row_count, 5u);
  EXPECT_EQ(dml->cursor_id, 4);
  EXPECT_EQ(parse_dml_response(kFlags).error().message(), "protocol error: DML response too short");
}

TEST(TidewireResponseParseTest, AnswersFedInAnySplitReadTheSame) {
  const Bytes describe = cat({{16},
                              {0},
                              ub(5),
                              ub(2),
                              {1},
                              // column N: NUMBER
                              {2, 0, 10, 0},
                              ub(22),
                              ub(0),
                              ub(0),
                              {0},
                              ub(0),
                              ub(0),
                              {0},
                              ub(22),
                              ub(0),
                              {1, 0},
                              ub(1),
                              str("N"),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              {0, 0},
                              // column V: VARCHAR2(40)
                              {1, 0, 0, 0},
                              ub(40),
                              ub(0),
                              ub(0),
                              {0},
                              ub(0),
                              ub(0),
                              {1},
                              ub(40),
                              ub(0),
                              {1, 0},
                              ub(1),
                              str("V"),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              {0, 0},
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0),
                              ub(0)});
  Bytes body = describe;
  for (int i = 0; i < 30; ++i) {
    // A repeated column takes its value from the row before. That row has i % 3 == 0 and sends
    // both columns, so there is a value to repeat, even for row 1.
    if (i % 3 == 1) {
      // Column 0 repeats the row before.
      body = cat({body, {21}, ub(2), {0b10}, {7}, str("value " + std::to_string(i))});
    } else {
      body = cat({body, {7}, str("\xC1\x02"), str("value " + std::to_string(i))});
    }
  }
  // 23 with 1 and 15 with three zeros have the shapes of the empty piggyback and the unnumbered
  // warning tested above; the walk has to pass both to reach the end block.
  body = cat({body, {23, 1}, {15}, ub(0), ub(0), ub(0), {4}, error_body(1403, 3, 30, true, "no data")});

  // No columns are handed over, as the describe message supplies them. This single feed is the
  // measure for the split ones.
  QueryResponseAssembler whole(24, {});
  ASSERT_EQ(whole.feed(body).value(), QueryResponseAssembler::State::Complete);
  ASSERT_EQ(whole.result().rows.size(), 30u);
  EXPECT_EQ(whole.columns().size(), 2u);

  // Steps of one byte cut every longer field, while 64 bytes take in several rows, so one piece
  // can finish a message and begin others.
  for (std::size_t step : {1u, 2u, 7u, 64u}) {
    QueryResponseAssembler pieces(24, {});
    QueryResponseAssembler::State state = QueryResponseAssembler::State::NeedMore;
    for (std::size_t at = 0; at < body.size(); at += step) {
      auto fed = pieces.feed(ByteView(body).subspan(at, std::min(step, body.size() - at)));
      ASSERT_TRUE(fed) << step << " at " << at << ": " << fed.error();
      state = *fed;
      // Before the last piece the answer must still be open: reporting Complete early would leave
      // bytes of the end block unread.
      if (at + step < body.size()) {
        ASSERT_EQ(state, QueryResponseAssembler::State::NeedMore) << step << " at " << at;
      }
    }
    EXPECT_EQ(state, QueryResponseAssembler::State::Complete) << step;
    EXPECT_EQ(pieces.result().rows, whole.result().rows) << step;
    EXPECT_EQ(pieces.result().cursor_id, 3) << step;
    EXPECT_EQ(pieces.closing_error(), kNoDataFound) << step;
  }
}

TEST(TidewireResponseParseTest, LongTrailerAndLobValues) {
  const ColumnInfo long_column = column(OracleType::Long);
  // A LONG value has two more numbers behind it. They must be read with it, or the next column
  // would start on them; EE stands for that next byte.
  ReadBuffer long_value(cat({str("abc"), ub(0), ub(3), {0xEE}}));
  auto v = parse_column_value(long_value, long_column, 24);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(*v, Value::string("abc"));
  EXPECT_EQ(long_value.remaining(), 1u);
  // 03 00 00 01 would be the number 1 in a four-byte field, but this field allows two bytes, so
  // length 3 is refused.
  ReadBuffer bad_trailer(cat({str("abc"), Bytes{3, 0, 0, 1}}));
  auto bad = parse_column_value(bad_trailer, long_column, 24);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid length indicator: 3");

  ColumnInfo clob = column(OracleType::Clob);
  clob.csfrm = 1;
  // A size of 0 is a null LOB. The next buffer has a size of 1 and a zero length at its end, which
  // gives Empty, so the two stay distinct.
  ReadBuffer null_lob(ub(0));
  EXPECT_EQ(parse_column_value(null_lob, clob, 24).value(), Value::lob(lob::Null{}));
  ReadBuffer empty_lob(cat({ub(1), ub(0), ub(0), {0}}));
  EXPECT_EQ(parse_column_value(empty_lob, clob, 24).value(), Value::lob(lob::Empty{}));
  ReadBuffer bfile(cat({ub(2), str("\x01\x02")}));
  auto file = parse_column_value(bfile, column(OracleType::Bfile), 24);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(bfile.remaining(), 0u);
  ReadBuffer cursor(cat({{0}, ub(0), ub(0), ub(301)}));
  auto ref = parse_column_value(cursor, column(OracleType::Cursor), 24);
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(ref->get_if<RefCursor>()->cursor_id, 301);
}

}  // namespace
}  // namespace tidewire
