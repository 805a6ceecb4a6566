/*
 * Pins down how the JSON reader accepts, refuses and reports input, through fixed texts with exact
 * error messages and through randomly damaged text. check_cases runs a table through
 * json::from_text for a chosen type; Endpoint supplies a record that refuses unknown keys, while
 * Filter and AuditEntry are the library's own. expect_compact_as_parsed holds compact_text to the
 * result of parse followed by to_compact. The tables compare messages to the letter, column
 * included, so new wording in the reader needs new tables.
 */
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zevrindb/core/entities/mcp.hpp"
#include "zevrindb/core/entities/query.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/json/record.hpp"
#include "zevrindb/core/traits/audit_log.hpp"

namespace zevrindb::core {
namespace {

// A record with the member kinds the reader treats differently, strict about
// unknown keys.
struct Endpoint {
  std::string host;
  std::uint16_t port = 0;
  // Accepts null and may be missing, unlike tls, which may be missing but refuses null.
  std::optional<std::string> note;
  bool tls = true;  // keeps its default when missing
  std::optional<McpMode> mode;
};

// The order of entries is part of the format: array input is matched by position, so ["db",5432]
// fills host and port, and the unknown-field message lists the names in this order. The last three
// may be left off, but ["db"] fails for want of port.
constexpr auto kEndpointShape = json::strict_record("Endpoint",                               //
                                                    json::required("host", &Endpoint::host),  //
                                                    json::required("port", &Endpoint::port),  //
                                                    json::nullable("note", &Endpoint::note),  //
                                                    json::defaulted("tls", &Endpoint::tls),   //
                                                    json::skip_if_absent("mode", &Endpoint::mode));

void read_json(json::Reader& r, Endpoint& e) { json::read_record(r, e, kEndpointShape); }

struct Case {
  const char* input;
  const char* error;  // nullptr: reads
};

template <typename T, std::size_t N>
void check_cases(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    const auto result = json::from_text<T>(c.input);
    if (c.error == nullptr) {
      // The streamed error() is evaluated only when the expectation fails, so a successful result
      // is not asked for its error.
      EXPECT_TRUE(result.has_value()) << c.input << " -> " << result.error().message;
    } else {
      // ASSERT leaves the function here because error() on the next line needs a failed result;
      // the later cases of the table are then not run.
      ASSERT_FALSE(result.has_value()) << c.input;
      EXPECT_EQ(result.error().message, c.error) << c.input;
    }
  }
}

// Columns count bytes from 1 and give the last byte read when the error was noticed. In
// {"host":null,"port":1} that is 12, the end of null. A missing field is noticed at the closing
// brace, 13 in {"host":"db"}, and a duplicate or unknown key at the key's closing quote.
TEST(JsonReaderTest, RecordRules) {
  const Case cases[] = {
      {R"({"host":"db","port":5432})", nullptr},
      {R"({"port":5432,"host":"db","note":null,"tls":false,"mode":{"read_only":null}})", nullptr},
      {R"(["db",5432,"n",false,"read_only"])", nullptr},
      {R"(["db",5432])", nullptr},
      {R"(["db"])", "invalid length 1, expected struct Endpoint with 5 elements at line 1 column 6"},
      {R"(["db",1,null,true,"read_only",7])",
       "invalid length 6, expected struct Endpoint with 5 elements at line 1 column 32"},
      {R"({"host":"db","host":"db2","port":1})", "duplicate field `host` at line 1 column 19"},
      {R"({"host":"db"})", "missing field `port` at line 1 column 13"},
      {R"({"Host":"db","port":1})",
       "unknown field `Host`, expected one of `host`, `port`, `note`, `tls`, `mode` at line 1 column 7"},
      {R"({"host":null,"port":1})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"host":"db","port":null})", "invalid type: null, expected u16 at line 1 column 24"},
      {R"({"host":"db","port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 25"},
      {R"({"host":"db","port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 22"},
      {R"({"host":"db","port":80.0})", "invalid type: floating point `80.0`, expected u16 at line 1 column 24"},
      {R"({"host":"db","port":1,"tls":null})", "invalid type: null, expected a boolean at line 1 column 32"},
      {R"({"host":"db","port":1,"mode":"Read_Only"})",
       "unknown variant `Read_Only`, expected `read_only` or `writes_with_confirmation` at line 1 column 40"},
      {R"({"host":"db","port":1,"mode":{"read_only":1}})",
       "invalid type: integer `1`, expected unit variant McpMode::read_only at line 1 column 43"},
      {R"({"host":"db","port":1,"mode":{}})",
       "invalid length 0, expected enum McpMode as a map with one key at line 1 column 31"},
      {R"({"host":"db","port":1,"mode":{"read_only":null,"x":null}})",
       "invalid length 2, expected enum McpMode as a map with one key at line 1 column 56"},
      {R"({"host":"db","port":1,"mode":3})", "invalid type: integer `3`, expected enum McpMode at line 1 column 30"},
      {R"("db:5432")", "invalid type: string, expected struct Endpoint at line 1 column 9"},
      {R"(true)", "invalid type: boolean `true`, expected struct Endpoint at line 1 column 4"},
      {"{\"host\":\"db\",\n\"port\":1} x", "trailing characters at line 2 column 11"},
  };
  check_cases<Endpoint>(cases);
}

// JsonValue has no shape to violate, so each refusal comes from the syntax alone. At the end of
// input the column is the number of bytes on the last line: 0 for empty text, 4 for [1,2 and 1 for
// a single blank after a newline.
TEST(JsonReaderTest, SyntaxErrors) {
  // Broken UTF-8 is reported at the byte that breaks the sequence: 0x28 cannot continue 0xc3,
  // which gives column 3 after the quote and 0xc3. The bytes ed a0 80 would encode a surrogate and
  // are refused at a0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({a:1})", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xc3\x28\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul1", "expected ident at line 1 column 4"},
      {"-", "invalid number at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"01", "trailing characters at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"@", "expected value at line 1 column 1"},
      {R"(["\u00e9\ud83d\ude00\n"])", nullptr},
  };
  check_cases<json::JsonValue>(cases);
}

// The innermost array is empty: 2 levels give [[]]. The opening brackets all come first, so the
// bracket of level n is byte n.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(JsonReaderTest, NestingStopsBeyond127Levels) {
  EXPECT_TRUE(json::parse(nested_arrays(127)));
  const auto too_deep = json::parse(nested_arrays(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 128");
  // Skipped members count too: the record is level 1.
  const std::string head = R"({"column":"a","operator":"=","value":1,"x":)";
  // The record and 126 arrays make exactly 127 levels. Filter skips the unknown key x, where
  // Endpoint would refuse it.
  EXPECT_TRUE(json::from_text<Filter>(head + nested_arrays(126) + "}"));
  // head is 43 bytes long, so the 127th bracket, level 128 with the record, is byte 43 + 127 =
  // 170.
  const auto skipped = json::from_text<Filter>(head + nested_arrays(127) + "}");
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().message, "recursion limit exceeded at line 1 column 170");
}

// compact_text must give exactly what parse and to_compact give, and fail
// exactly when parse fails, whether or not its one-pass copy applies.
void expect_compact_as_parsed(const std::string& text) {
  // The text left in the output shows whether compact_text replaces it: were it to append, the
  // comparison with to_compact would fail.
  std::string compact = "stale";
  const bool read = json::compact_text(text, compact);
  const auto value = json::parse(text);
  ASSERT_EQ(read, value.has_value()) << text;
  if (value) {
    ASSERT_EQ(compact, json::to_compact(*value)) << text;
  }
}

TEST(JsonReaderTest, CompactTextIsTheParsedValuesCompactText) {
  const std::string cases[] = {
      // jsonb's output form: blanks after ':' and ',', keys by length then bytes.
      R"({"n": 1, "id": -0, "tag": "tag-1", "list": [1.10, 1e400, true, false, null, {}, []]})",
      " \t\r\n[ 1 ,\n2 ] ",
      R"("\" \\ \b \f \n \r \t \u0001 \u001f")",
      // Escapes the writer spells otherwise, or not at all.
      R"("\/")",
      R"("\u00e9")",
      R"("\u001F")",
      R"("\u000a")",
      R"("\ud83d\ude00")",
      R"("\u0000")",
      // Repeated keys, in and out of order, and distinct keys out of order.
      R"({"a": 1, "a": 2})",
      R"({"b": 1, "a": 2, "b": 3})",
      R"({"zz": 1, "a": 2})",
      R"({"a": {"a": 1}, "b": 2})",
      R"({"bb": 1, "a": 2, "c": 3, "bb": 4})",
      R"({"a": {"y": 1, "x": 2, "y": 3}, "a": 4})",
      // Not JSON.
      "",
      "[1,]",
      "{\"a\" 1}",
      "01",
      "1 2",
      "\"a\tb\"",
      "\"\xc3\x28\"",
      "\"\xed\xa0\x80\"",
      "\"\\x\"",
      "nul",
      "-",
      "[1 2]",
      "{\"a\":1,}",
      "{a:1}",
      nested_arrays(127),
      nested_arrays(128),
      "{\"a\":" + nested_arrays(126) + "}",
      "{\"a\":" + nested_arrays(127) + "}",
  };
  for (const std::string& text : cases) expect_compact_as_parsed(text);
  // Many keys out of order: the copy gives up, the reading decides.
  std::string many = "{";
  // Builds 80 members from k80 down to k1 and leaves the text open after the last comma. Each call
  // below adds a final member and the brace: k7 repeats an earlier key, k0 is new.
  for (int i = 80; i > 0; --i) many += fmt::format(R"("k{}": {}, )", i, i);
  expect_compact_as_parsed(many + R"("k7": "again"})");
  expect_compact_as_parsed(many + R"("k0": "new"})");

  std::mt19937_64 rng(5);
  // A replacement can upset structure, numbers, escapes or UTF-8: 0xff occurs in no valid sequence
  // and 0xc3 needs a continuation byte after it.
  const char bytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', 'u', ' ', '\n', '\x00', '\xff', '\xc3'};
  const std::string seed = R"({"a": [1, 2.5e3, -0, "x\n\u0001\"", {"b": null, "c": true}], "ab": "\u00e9", "b": {}})";
  for (int i = 0; i < 20000; ++i) {
    std::string text = seed;
    // One to three edits. Erasing can empty the text, and its size is the divisor below, so the
    // loop stops then.
    for (std::uint64_t edits = 1 + rng() % 3; edits > 0 && !text.empty(); --edits) {
      const std::size_t at = rng() % text.size();
      if (rng() % 2 == 0) {
        text[at] = bytes[rng() % std::size(bytes)];
      } else {
        text.erase(at, 1 + rng() % 3);
      }
    }
    expect_compact_as_parsed(text);
  }
}

TEST(JsonReaderTest, FreeFormValuesKeepNumberTextAndFirstKeyPosition) {
  // A repeated key keeps its first place and takes the last value: a is 1 before b and 3 after it,
  // and comes out as 3 before b. Numbers come back as written, so 1.10 keeps its zero and -1e-400,
  // too small for a double, is not lost.
  const auto value =
      json::parse(R"( {"n":12345678901234567890123,"f":1.10,"z":-0,"e":1E+2,"n2":-1e-400,"a":1,"b":2,"a":3} )");
  ASSERT_TRUE(value);
  EXPECT_EQ(json::to_compact(*value),
            R"({"n":12345678901234567890123,"f":1.10,"z":-0,"e":1E+2,"n2":-1e-400,"a":3,"b":2})");
  // Objects large enough to use the key index behave the same.
  std::string big = "{";
  // k0 to k39 are 40 distinct keys; the repeated k3 must neither raise the count nor move from
  // index 3.
  for (int i = 0; i < 40; ++i) big += fmt::format(R"("k{}":{},)", i, i);
  big += R"("k3":"last"})";
  const auto many = json::parse(big);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->as_object().size(), 40u);
  EXPECT_EQ(*many->as_object().find("k3"), json::JsonValue("last"));
  EXPECT_EQ(many->as_object().members()[3].first, "k3");
}

// An unknown variant name for mode lies outside this rule: RecordRules expects the refused string
// in that message.
TEST(JsonReaderTest, ErrorsNeverQuoteAStringValue) {
  // The marker stands where a secret would: a value of the wrong type.
  const char* inputs[] = {
      R"("S3CRET-VALUE")",
      R"({"host":"db","port":"S3CRET-VALUE"})",
      R"({"host":"db","port":1,"tls":"S3CRET-VALUE"})",
      R"({"host":"db","port":1,"mode":{"read_only":"S3CRET-VALUE"}})",
      R"(["db","S3CRET-VALUE"])",
      R"(["S3CRET-VALUE",1,2])",
      R"({"host":["S3CRET-VALUE"],"port":1})",
  };
  for (const char* input : inputs) {
    const auto result = json::from_text<Endpoint>(input);
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error().message.find("S3CRET"), std::string::npos) << result.error().message;
    // The message must still name a type: string as the one found where the marker is refused, or
    // as the one expected where 2 stands for note or an array for host.
    EXPECT_NE(result.error().message.find("string"), std::string::npos) << result.error().message;
  }
}

TEST(JsonReaderTest, ErrorsCarryThePathOfTheFailingValue) {
  // Indexes in paths start at 0, so the second filter is [1]. Column 70 is the closing quote of
  // "<>": the first element and its comma end at 41, the second takes 25 bytes up to the colon,
  // and the value 4.
  const auto result = json::from_text<std::vector<Filter>>(
      R"([{"column":"a","operator":"=","value":1},{"column":"b","operator":"<>","value":1}])");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().path, "[1].operator");
  EXPECT_EQ(result.error().line, 1u);
  EXPECT_EQ(result.error().column, 70u);
  EXPECT_EQ(result.error().with_path(), "[1].operator: " + result.error().message);

  // Read from an array, the failing member is named by its position and not as mode.
  const auto positional = json::from_text<Endpoint>(R"(["db",1,null,true,"bogus"])");
  ASSERT_FALSE(positional);
  EXPECT_EQ(positional.error().path, "[4]");
}

TEST(JsonReaderTest, ReadsFromAParsedValueWithTheSameRules) {
  const auto source = json::parse(R"({"operator":"IN","value":[1,2],"column":"id","extra":{"x":1}})");
  ASSERT_TRUE(source);
  const auto filter = json::from_value<Filter>(*source);
  ASSERT_TRUE(filter) << filter.error().message;
  EXPECT_EQ(filter->column, "id");
  EXPECT_EQ(filter->operator_, FilterOperator::In);
  EXPECT_EQ(json::to_compact(filter->value), "[1,2]");

  const auto missing = json::from_value<Filter>(*json::parse(R"({"column":"id","operator":"IN"})"));
  ASSERT_FALSE(missing);
  // A parsed value has no text to point into, so the message ends without a position and the line
  // is 0.
  EXPECT_EQ(missing.error().message, "missing field `value`");
  EXPECT_EQ(missing.error().line, 0u);
}

// Strings are scanned a word at a time: every byte the reader must stop at
// is put at every offset of a word, after every start alignment, with the
// closing quote at the text's very end.
TEST(JsonReaderTest, StringBytesAreFoundAtEveryOffset) {
  struct Special {
    std::string_view written;          // as it stands in the JSON text
    std::optional<std::string> value;  // read back; none: refused
    std::string_view error;            // the refusal's text
  };
  // Space and 0x7f are accepted though they border on the refused 0x1f and 0x80, which catches a
  // limit that is off by one. The four digits of the u escape are tested too: the filler after it
  // starts with a, a hex digit that must stay text.
  const Special specials[] = {
      {R"(\")", "\"", ""},
      {R"(\\)", "\\", ""},
      {R"(\n)", "\n", ""},
      {R"(\/)", "/", ""},
      {R"(\u00e9)", "\u00e9", ""},
      {"\x7f", "\x7f", ""},
      {" ", " ", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\xe2\x82\xac", "\xe2\x82\xac", ""},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
      {"\x01", std::nullopt, "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x1f", std::nullopt, "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x80", std::nullopt, "invalid unicode code point"},
      {"\xff", std::nullopt, "invalid unicode code point"},
  };
  const auto filler = [](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>('a' + i % 26));
    return out;
  };
  // Blanks before the quote move the string's start through all eight positions within a word; up
  // to 19 letters on each side carry the special byte past two whole words and into a tail.
  for (std::size_t indent = 0; indent < 8; ++indent) {
    for (std::size_t before = 0; before < 20; ++before) {
      for (std::size_t after = 0; after < 20; ++after) {
        for (const Special& special : specials) {
          const std::string text =
              std::string(indent, ' ') + '"' + filler(before) + std::string(special.written) + filler(after) + '"';
          const auto value = json::parse(text);
          if (special.value) {
            ASSERT_TRUE(value) << text << " -> " << value.error().message;
            ASSERT_EQ(value->as_string(), filler(before) + *special.value + filler(after)) << text;
          } else {
            ASSERT_FALSE(value) << text;
            // The column is that of the special byte itself: indent 2 and before 3 put the quote
            // at 3, the letters at 4 to 6 and the special byte at 7 = 2 + 1 + 3 + 1.
            ASSERT_EQ(value.error().message,
                      fmt::format("{} at line 1 column {}", special.error, indent + 1 + before + 1))
                << text;
          }
        }
      }
      // Without its closing quote, also just after a backslash.
      for (const std::string_view end : {"", "\\"}) {
        // A text that stops after a backslash counts as an unfinished string, not an invalid
        // escape, and the column is its byte count.
        const std::string open = std::string(indent, ' ') + '"' + filler(before) + std::string(end);
        const auto value = json::parse(open);
        ASSERT_FALSE(value) << open;
        ASSERT_EQ(value.error().message, fmt::format("EOF while parsing a string at line 1 column {}", open.size()));
      }
    }
  }
}

TEST(JsonReaderTest, DamagedInputFailsCleanlyOrReadsBackTheSame) {
  // The second seed has the form of an audit entry, so light damage can leave a text that still
  // reads as AuditEntry below. Its two adjacent literals join into one.
  const std::string seeds[] = {
      R"({"a":[1,2.5e3,-0,"x\u00e9\n",{"b":null,"c":true}],"d":"\ud83d\ude00"})",
      R"({"timestamp":"2024-05-01T12:30:45.120Z","session_id":"s","action":"query","details":"d",)"
      R"("duration_ms":3,"success":true,"mcp":{"client_id":"c","while_locked":true}})",
  };
  std::mt19937_64 rng(3);
  const char bytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', 'u', ' ', '\n', '\x00', '\xff', '\xc3'};
  for (int i = 0; i < 20000; ++i) {
    std::string text = seeds[rng() % std::size(seeds)];
    for (std::uint64_t edits = 1 + rng() % 3; edits > 0; --edits) {
      // The size is a divisor here, so each edit must leave at least one byte: a text emptied by
      // erasing becomes x before the next round.
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = bytes[rng() % std::size(bytes)];
          break;
        case 1:
          text.erase(at, 1 + rng() % 3);
          break;
        default:
          text.resize(at + 1);
          break;
      }
        // GCC 12 at -O2 takes std::string's copy of a short text for an overlapping one (a false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      if (text.empty()) text = "x";
#pragma GCC diagnostic pop
    }
    const auto value = json::parse(text);
    if (value) {
      ASSERT_EQ(*json::parse(json::to_compact(*value)), *value) << text;
    } else {
      ASSERT_NE(value.error().message.find(" at line "), std::string::npos) << text;
    }
    const auto entry = json::from_text<AuditEntry>(text);
    if (entry) {
      // The second result is compared as a whole and not dereferenced, so a failed second read
      // counts as a mismatch.
      ASSERT_EQ(json::from_text<AuditEntry>(json::to_compact(*entry)), *entry) << text;
    }
  }
}

}  // namespace
}  // namespace zevrindb::core
