/*
 * Checks that every column type the peer can send in all_types decodes to the right typed value,
 * and that the different ways of reading a response agree. Values are turned into canonical
 * strings by describe, so whole responses can be compared as lists of text. The peer's all_types
 * result is held against the kTypes table, then next, next_into, next_to and into_results are run
 * over the same queries and compared item by item. A last test reads the same peer with FreeTDS,
 * as a check that does not depend on this client's decoder.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tds_kept_values.hpp"
#include "tds_peer_fixture.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace {

using tds::TypeId;
using tds_test::Peer;

// One canonical text per value, so that a table can state what each column must hold.
std::string describe(const tds::Value& v) {
  // The prefix names the C++ alternative that was decoded, so a 5 held as int16 gives "i16:5" and
  // one held as int32 gives "i32:5". The IntN and FltN rows of kTypes rely on this to show that
  // the column's length picked the width.
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return "NULL";
        else if constexpr (std::is_same_v<T, bool>)
          return x ? "bool:1" : "bool:0";
        else if constexpr (std::is_same_v<T, std::uint8_t>)
          return fmt::format("u8:{}", x);
        else if constexpr (std::is_same_v<T, std::int16_t>)
          return fmt::format("i16:{}", x);
        else if constexpr (std::is_same_v<T, std::int32_t>)
          return fmt::format("i32:{}", x);
        else if constexpr (std::is_same_v<T, std::int64_t>)
          return fmt::format("i64:{}", x);
        else if constexpr (std::is_same_v<T, float>)
          return fmt::format("f32:{}", x);
        else if constexpr (std::is_same_v<T, double>)
          return fmt::format("f64:{}", x);
        else if constexpr (std::is_same_v<T, tds::Bytes>) {
          std::string out = "bytes:";
          for (auto b : x) out += fmt::format("{:02x}", b);
          // The limit applies to the text, prefix included: "bytes:" takes 6 characters and each
          // byte 2, so 17 bytes (40 characters) are still spelled out and 18 become "bytes[18]".
          return out.size() > 40 ? fmt::format("bytes[{}]", x.size()) : out;
        } else if constexpr (std::is_same_v<T, std::string>) {
          // The size counts UTF-8 bytes, not characters, so a letter such as ü adds two to the
          // number in "text[...]".
          return x.size() > 60 ? fmt::format("text[{}]", x.size()) : "text:" + x;
        } else {
          // The remaining alternatives print through their own to_string, without a prefix. A new
          // alternative that lacks to_string stops this from compiling until it gets a branch.
          return x.to_string();
        }
      },
      v);
}

// What one column of all_types must report about itself and hold in each of the two rows; both
// texts are in the form that describe gives.
struct Expected {
  const char* name;
  TypeId type;
  std::uint32_t declared_length;
  const char* first;   // row 1
  const char* second;  // row 2: nulls wherever the type allows them
};

// Entries stand in the order in which the peer sends the columns, since the test pairs them by
// index. A type with no null form repeats its first value in row 2. Many values sit at a limit:
// c_money is the largest 64-bit integer divided by 10000. Lengths are in bytes, so the 6 of
// c_nchar is three UTF-16 units, and c_char keeps its padding to 5.
const Expected kTypes[] = {
    {"c_null", TypeId::Null, 0, "NULL", "NULL"},
    {"c_bit", TypeId::Bit, 1, "bool:1", "bool:1"},
    {"c_bitn", TypeId::BitN, 1, "bool:0", "NULL"},
    {"c_tinyint", TypeId::Int1, 1, "u8:255", "u8:255"},
    {"c_smallint", TypeId::Int2, 2, "i16:-32768", "i16:-32768"},
    {"c_int", TypeId::Int4, 4, "i32:2147483647", "i32:2147483647"},
    {"c_bigint", TypeId::Int8, 8, "i64:-9223372036854775808", "i64:-9223372036854775808"},
    {"c_intn1", TypeId::IntN, 1, "u8:5", "NULL"},
    {"c_intn2", TypeId::IntN, 2, "i16:5", "NULL"},
    {"c_intn4", TypeId::IntN, 4, "i32:5", "NULL"},
    {"c_intn8", TypeId::IntN, 8, "i64:5", "NULL"},
    {"c_real", TypeId::Flt4, 4, "f32:0.1", "f32:0.1"},
    {"c_float", TypeId::Flt8, 8, "f64:1.5e+300", "f64:1.5e+300"},
    {"c_fltn4", TypeId::FltN, 4, "f32:0.5", "NULL"},
    {"c_fltn8", TypeId::FltN, 8, "f64:-2.25", "NULL"},
    {"c_money", TypeId::Money, 8, "922337203685477.5807", "922337203685477.5807"},
    {"c_smallmoney", TypeId::Money4, 4, "-0.0001", "-0.0001"},
    {"c_moneyn8", TypeId::MoneyN, 8, "-12.3400", "NULL"},
    {"c_moneyn4", TypeId::MoneyN, 4, "214748.3647", "NULL"},
    {"c_decimal38", TypeId::DecimalN, 17, "1000000000000000000000000000000", "NULL"},
    {"c_numeric", TypeId::NumericN, 5, "1.500", "NULL"},
    {"c_decimal_neg", TypeId::DecimalN, 9, "-12.50", "NULL"},
    {"c_smalldatetime", TypeId::DateTim4, 4, "2024-01-02 03:04:00", "2024-01-02 03:04:00"},
    {"c_datetime", TypeId::DateTime, 8, "2024-01-02 03:04:05.123", "2024-01-02 03:04:05.123"},
    {"c_datetimn4", TypeId::DateTimeN, 4, "1999-12-31 23:59:00", "NULL"},
    {"c_datetimn8", TypeId::DateTimeN, 8, "1900-01-01 00:00:00", "NULL"},
    {"c_datetime2", TypeId::DateTime2N, 0, "2024-01-02 03:04:05.123456700", "NULL"},
    {"c_date", TypeId::DateN, 3, "2024-02-29", "NULL"},
    {"c_time", TypeId::TimeN, 0, "13:45:00.500", "NULL"},
    {"c_dto", TypeId::DateTimeOffsetN, 0, "2024-01-02 03:04:05 +02:00", "NULL"},
    {"c_guid", TypeId::Guid, 16, "6f9619ff-8b86-d011-b42d-00c04fc964ff", "NULL"},
    {"c_varbinary", TypeId::BigVarBinary, 10, "bytes:00ff", "NULL"},
    {"c_binary", TypeId::BigBinary, 4, "bytes:deadbeef", "NULL"},
    {"c_image", TypeId::Image, 0x7FFFFFFF, "bytes:0102", "NULL"},
    {"c_varchar", TypeId::BigVarChar, 20, "text:café", "NULL"},
    {"c_char", TypeId::BigChar, 5, "text:ab   ", "NULL"},
    {"c_nvarchar", TypeId::NVarChar, 40, "text:Zürich 東京", "NULL"},
    {"c_nchar", TypeId::NChar, 6, "text:xyz", "NULL"},
    {"c_text", TypeId::Text, 0x7FFFFFFF, "text:legacy text", "NULL"},
    {"c_ntext", TypeId::NText, 0x7FFFFFFF, "text:ntext ü", "NULL"},
    {"c_xml", TypeId::Xml, 0xFFFF, "text:<a>1</a>", "NULL"},
    {"c_udt", TypeId::Udt, 0xFFFF, "bytes:5840", "NULL"},
    {"c_variant", TypeId::Variant, 8016, "text:variant text", "NULL"},
    {"c_nvarcharmax", TypeId::NVarChar, 0xFFFF, "text[5003]", "NULL"},
    {"c_varbinarymax", TypeId::BigVarBinary, 0xFFFF, "bytes[5120]", "NULL"},
    {"c_varcharmax", TypeId::BigVarChar, 0xFFFF, "text:UTF-8 collation: Grüße", "NULL"},
};

TEST(PeerTypes, EveryTypeRowReadsAsItsTypedValue) {
  Peer peer;
  auto client = tds::Client::connect(tds_test::plain_config(peer));
  ASSERT_TRUE(client) << client.error().display();
  // Both request kinds carry the same token stream; read it through the procedure call.
  auto stream = client->query("select * from all_types");
  ASSERT_TRUE(stream) << stream.error().display();
  auto results = stream->into_results();
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->result_sets.size(), 1u);
  const tds::ResultSet& set = results->result_sets[0];
  // The loop below uses one index for the columns and for kTypes, so a difference in size must end
  // the test here.
  ASSERT_EQ(set.columns->size(), std::size(kTypes));
  ASSERT_EQ(set.rows.size(), 2u);
  for (std::size_t i = 0; i < std::size(kTypes); ++i) {
    const Expected& e = kTypes[i];
    const tds::Column& column = (*set.columns)[i];
    EXPECT_EQ(column.name, e.name);
    EXPECT_EQ(column.type, e.type) << e.name;
    EXPECT_EQ(column.declared_length, e.declared_length) << e.name;
    EXPECT_EQ(describe(set.rows[0].value(i)), e.first) << e.name;
    EXPECT_EQ(describe(set.rows[1].value(i)), e.second) << e.name;
  }
}

TEST(PeerTypes, ExactValuesBesideTheirFloatReadings) {
  Peer peer;
  auto client = tds::Client::connect(tds_test::plain_config(peer));
  ASSERT_TRUE(client) << client.error().display();
  auto results = client->simple_query("select * from all_types")->into_results();
  ASSERT_TRUE(results) << results.error().display();
  const tds::Row& row = results->result_sets.at(0).rows.at(0);
  // Finds a column by name, so these checks do not depend on the column order. An unknown name
  // throws, which fails the test instead of reading some other column.
  auto index = [&](const char* name) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (row.columns()[i].name == name) return i;
    }
    throw std::runtime_error(name);
  };
  // The scaled integer is exact, in ten-thousandths. A double cannot hold all 19 digits, so the
  // float reading below is compared with EXPECT_DOUBLE_EQ, which allows for the nearest
  // representable value.
  EXPECT_EQ(row.get_money(index("c_money")).value()->scaled, 9223372036854775807LL);
  EXPECT_DOUBLE_EQ(row.get_f64(index("c_money")).value().value(), 922337203685477.5807);
  const tds::Decimal big = row.get_decimal(index("c_decimal38")).value().value();
  EXPECT_EQ(big.precision, 38);
  EXPECT_EQ(big.scale, 0);
  EXPECT_EQ(big.to_string(), "1000000000000000000000000000000");
  EXPECT_DOUBLE_EQ(row.get_f64(index("c_decimal38")).value().value(), 1e30);
  EXPECT_EQ(row.get_i64(index("c_intn1")).value(), 5);  // narrower integers widen
  // The offset is kept in minutes: +02:00 is 2 * 60 = 120.
  EXPECT_EQ(row.get_datetimeoffset(index("c_dto")).value()->offset_minutes, 120);
  const std::string max = row.get_text(index("c_nvarcharmax")).value().value();
  // Five bytes make four characters here, as ü takes two in UTF-8. Reading the end shows that the
  // long value arrived complete and in order.
  EXPECT_EQ(max.substr(max.size() - 5), "üend");
}

// Each response as next() gives it and as next_into decodes it over one row
// kept from response to response: a column set, then each row's values.
std::vector<std::string> returned_items(tds::ResultStream& stream) {
  std::vector<std::string> items;
  for (;;) {
    auto item = stream.next();
    // An error drops the items gathered so far, so a failed response is a single "error ..."
    // string in each of these readers and can be compared as such. An empty optional in a
    // successful result is the end of the response.
    if (!item) return {"error " + item.error().display()};
    if (!*item) return items;
    if (const auto* columns = std::get_if<std::shared_ptr<const std::vector<tds::Column>>>(&**item)) {
      items.push_back(fmt::format("columns {}", (*columns)->size()));
      continue;
    }
    // An item is either a column set or a row; std::get throws if it is neither expected form, so
    // an unforeseen kind of item fails the test.
    const tds::Row& row = std::get<tds::Row>(**item);
    for (std::size_t i = 0; i < row.size(); ++i) items.push_back(describe(row.value(i)));
  }
}

std::vector<std::string> in_place_items(tds::ResultStream& stream, tds::Row& row) {
  std::vector<std::string> items;
  for (;;) {
    // The caller's row is overwritten at each step, so its values have to be described before the
    // next call.
    auto step = stream.next_into(row);
    if (!step) return {"error " + step.error().display()};
    if (*step == tds::StreamStep::End) return items;
    if (*step == tds::StreamStep::Columns) {
      // A new column set must leave the row empty. Otherwise values of the previous result set
      // would appear under the new columns.
      EXPECT_EQ(row.size(), 0u);
      items.push_back(fmt::format("columns {}", row.columns().size()));
      continue;
    }
    EXPECT_EQ(row.size(), row.columns().size());
    for (std::size_t i = 0; i < row.size(); ++i) items.push_back(describe(row.value(i)));
  }
}

// The response as next_to gives it, value by value, in returned_items' terms.
std::vector<std::string> sunk_items(tds::ResultStream& stream) {
  std::vector<std::string> items;
  tds_test::KeptValues kept;
  for (;;) {
    // Emptied before each step, so that what it holds afterwards belongs to that step alone and
    // the size checks below count one row.
    kept.values.clear();
    auto step = stream.next_to(kept);
    if (!step) return {"error " + step.error().display()};
    if (*step == tds::StreamStep::End) return items;
    if (*step == tds::StreamStep::Columns) {
      EXPECT_TRUE(kept.values.empty());
      // The sink receives values only; the column set is read from the stream, which already holds
      // the new one at this step.
      items.push_back(fmt::format("columns {}", stream.columns()->size()));
      continue;
    }
    EXPECT_EQ(kept.values.size(), stream.columns()->size());
    for (const tds::Value& v : kept.values) items.push_back(describe(v));
  }
}

// The response as into_results gathers it, in returned_items' terms; a failed
// response gives its error alone.
std::vector<std::string> collected_items(tds::ResultStream& stream) {
  auto results = stream.into_results();
  if (!results) return {"error " + results.error().display()};
  std::vector<std::string> items;
  for (const tds::ResultSet& set : results->result_sets) {
    items.push_back(fmt::format("columns {}", set.columns->size()));
    for (const tds::Row& row : set.rows) {
      // Compares shared pointers, so it holds only if each row refers to the very column set of
      // its result set and not to an equal copy.
      EXPECT_EQ(row.shared_columns(), set.columns);
      for (std::size_t i = 0; i < row.size(); ++i) items.push_back(describe(row.value(i)));
    }
  }
  return items;
}

TEST(PeerTypes, RowsDecodedInPlaceReadAsTheRowsReturned) {
  Peer peer;
  auto client = tds::Client::connect(tds_test::plain_config(peer));
  ASSERT_TRUE(client) << client.error().display();
  // One row serves all the queries below and the last check too. It passes from texts to many
  // mixed types, to single columns, to an empty result and past an error, so a value left over
  // from an earlier response would show as a difference.
  tds::Row row;
  for (const char* query : {"select texts", "select * from all_types", "select 1 as a; select 2 as b", "select texts",
                            "select * from empty", "select error16", "select n from numbers"}) {
    // The plain next() reading is the reference for the other three. Both simple_query and query
    // are used, so the two request kinds are compared as well, and each stream is read to its end
    // or its error before the next request.
    auto returned = client->simple_query(query);
    ASSERT_TRUE(returned) << returned.error().display();
    const std::vector<std::string> expected = returned_items(*returned);
    auto in_place = client->query(query);
    ASSERT_TRUE(in_place) << in_place.error().display();
    EXPECT_EQ(in_place_items(*in_place, row), expected) << query;
    auto sunk = client->query(query);
    ASSERT_TRUE(sunk) << sunk.error().display();
    EXPECT_EQ(sunk_items(*sunk), expected) << query;
    auto collected = client->simple_query(query);
    ASSERT_TRUE(collected) << collected.error().display();
    // No described value can be mistaken for a failure: text carries the prefix "text:", and the
    // other forms do not begin with "error ".
    const bool failed = !expected.empty() && expected.back().starts_with("error ");
    EXPECT_EQ(collected_items(*collected), failed ? std::vector<std::string>{expected.back()} : expected) << query;
  }
  {
    // Columns taken by next() first: into_results opens the set for the rows.
    auto stream = client->simple_query("select * from all_types");
    ASSERT_TRUE(stream) << stream.error().display();
    auto first = stream->next();
    ASSERT_TRUE(first && *first) << (first ? "no item" : first.error().display());
    // Keeps a share of the column set taken from the stream, so that the pointer comparison below
    // can tell whether into_results went on with the same object.
    const auto columns = std::get<std::shared_ptr<const std::vector<tds::Column>>>(**first);
    auto rest = stream->into_results();
    ASSERT_TRUE(rest) << rest.error().display();
    ASSERT_EQ(rest->result_sets.size(), 1u);
    EXPECT_EQ(rest->result_sets[0].columns, columns);
    EXPECT_EQ(rest->result_sets[0].rows.size(), 2u);
  }
  auto texts = client->query("select texts");
  ASSERT_TRUE(texts) << texts.error().display();
  // Spelled out because the loop above proves only that the readers agree with each other. There
  // are six rows of four values: long texts, then shorter ones, nulls, an entirely null row,
  // non-ASCII text and empty strings. A reused string must therefore shrink, become null and be
  // filled again. The last column is padded to four characters, not bytes, as "東京  " shows.
  const std::vector<std::string> expected = {"columns 4",
                                             "i32:1",
                                             "text:a longer text than the next one, ü",
                                             "text:café au lait",
                                             "text:abcd",
                                             "i32:2",
                                             "text:ab",
                                             "text:x",
                                             "text:ef  ",
                                             "i32:3",
                                             "NULL",
                                             "NULL",
                                             "NULL",
                                             "NULL",
                                             "NULL",
                                             "NULL",
                                             "NULL",
                                             "i32:4",
                                             "text:東京 \U0001F600",
                                             "text:naïve",
                                             "text:東京  ",
                                             "i32:5",
                                             "text:",
                                             "text:",
                                             "text:    "};
  EXPECT_EQ(in_place_items(*texts, row), expected);
}

// An independent client has to find the same values in the peer's bytes. Without this, an encoding
// mistake in the peer and a matching one in our decoder could cancel out unnoticed.
TEST(PeerTypes, FreeTdsReadsTheSameResultFromTheSamePeer) {
  Peer peer;
  zevrindb::testing::TempDir dir;
  const auto conf = dir.path() / "freetds.conf";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before tsql opens it.
  std::ofstream(conf) << "[global]\n  tds version = 7.4\n  client charset = UTF-8\n[peer]\n  host = 127.0.0.1\n"
                      << "  port = " << peer.port() << "\n  encryption = off\n";
  const auto out = dir.path() / "tsql.out";
  // The shell returns the status of the last command in the pipe, so the check below sees the
  // result of tsql and not of printf. Error output goes to the same file and so appears in the
  // failure message.
  const std::string command = fmt::format(
      "printf 'select * from all_types\\ngo\\nexit\\n' | FREETDSCONF={} LANG=C.UTF-8 tsql -S peer -U sa -P 'Secret#1' "
      "> {} 2>&1",
      conf.string(), out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << "tsql (Debian package freetds-bin) failed";
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only fragments are searched for, as the layout belongs to tsql. It prints the GUID in upper
  // case, unlike our to_string, and the row count shows that the all-null row got through too.
  for (const char* expected : {"922337203685477.5807", "1000000000000000000000000000000", "-12.50", "Zürich 東京",
                               "6F9619FF-8B86-D011-B42D-00C04FC964FF", "café", "<a>1</a>", "(2 rows affected)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 2000);
  }
}

}  // namespace
