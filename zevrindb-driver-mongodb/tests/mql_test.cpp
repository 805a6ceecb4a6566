// The shell-syntax parser: values as canonical Extended JSON, commands as
// their parts, refusals with their exact message and character position.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/mql/mql.hpp"

namespace zevrindb::driver_mongodb::mql {
namespace {

// The canonical Extended JSON of a values holder, e.g. `{ "0" : ... }`.
std::string canonical(const bson_t& doc) {
  char* json = bson_as_canonical_extended_json(&doc, nullptr);
  std::string out(json);
  bson_free(json);
  return out;
}

// The value alone, without the holder's `{ "0" : ` and ` }`.
std::string value_json(const Values& values) {
  const std::string whole = canonical(*values->get());
  return whole.substr(8, whole.size() - 10);
}

struct ValueCase {
  const char* text;
  const char* expected;
};

TEST(MqlValueTest, ReadsTheShellsLiteralSyntax) {
  const ValueCase cases[] = {
      {"{a: 1, a: 2}", R"({ "a" : { "$numberInt" : "2" } })"},
      {"{a: 1, b: 2, a: 3}", R"({ "a" : { "$numberInt" : "3" }, "b" : { "$numberInt" : "2" } })"},
      {"{ _id: { $oid: '0123456789abcdef01234567' } }", R"({ "_id" : { "$oid" : "0123456789abcdef01234567" } })"},
      {"{ x: 1, $oid: '0123456789abcdef01234567' }",
       R"({ "x" : { "$numberInt" : "1" }, "$oid" : "0123456789abcdef01234567" })"},
      {"[1, 2,]", R"([ { "$numberInt" : "1" }, { "$numberInt" : "2" } ])"},
      {"{a: 1,}", R"({ "a" : { "$numberInt" : "1" } })"},
      {"{'single': \"double\", \"q'\": 'd\"'}", R"({ "single" : "double", "q'" : "d\"" })"},
      {"2147483647", R"({ "$numberInt" : "2147483647" })"},
      {"-2147483648", R"({ "$numberInt" : "-2147483648" })"},
      {"2147483648", R"({ "$numberLong" : "2147483648" })"},
      {"1.0", R"({ "$numberDouble" : "1.0" })"},
      {"1e3", R"({ "$numberDouble" : "1000.0" })"},
      {"99999999999999999999", R"({ "$numberDouble" : "1e+20" })"},
      {"-0", R"({ "$numberInt" : "0" })"},
      {"/a/mi", R"({ "$regularExpression" : { "pattern" : "a", "options" : "im" } })"},
      {"/ab\\/c[/]d/xu", R"({ "$regularExpression" : { "pattern" : "ab\\/c[/]d", "options" : "ux" } })"},
      {"'\\ud83d\\ude00'", "\"\xF0\x9F\x98\x80\""},
      {"'a\\tb\\u00e9\\/'", R"("a\tbé/")"},
      {"ObjectId('0123456789abcdef01234567')", R"({ "$oid" : "0123456789abcdef01234567" })"},
      {"new Date(1700000000000)", R"({ "$date" : { "$numberLong" : "1700000000000" } })"},
      {"new Date(0)", R"({ "$date" : { "$numberLong" : "0" } })"},
      {"ISODate('2024-01-15T10:30Z')", R"({ "$date" : { "$numberLong" : "1705314600000" } })"},
      {"ISODate('2024-01-15')", R"({ "$date" : { "$numberLong" : "1705276800000" } })"},
      {"new ISODate('2024-01-15 10:30')", R"({ "$date" : { "$numberLong" : "1705314600000" } })"},
      {"new Date('2024-01-15T10:30:45.123+0530')", R"({ "$date" : { "$numberLong" : "1705294845123" } })"},
      {"ISODate('2024-01-15T10:30:45-01:00')", R"({ "$date" : { "$numberLong" : "1705318245000" } })"},
      {"NumberInt('-5')", R"({ "$numberInt" : "-5" })"},
      {"NumberInt(7)", R"({ "$numberInt" : "7" })"},
      {"NumberLong('9223372036854775807')", R"({ "$numberLong" : "9223372036854775807" })"},
      {"NumberLong('-9223372036854775808')", R"({ "$numberLong" : "-9223372036854775808" })"},
      {"NumberLong(5)", R"({ "$numberLong" : "5" })"},
      {"NumberDecimal('1.5')", R"({ "$numberDecimal" : "1.5" })"},
      {"NumberDecimal(2e3)", R"({ "$numberDecimal" : "2E+3" })"},
      {"{ $numberLong: '5' }", R"({ "$numberLong" : "5" })"},
      {"{ $minKey: 1 }", R"({ "$minKey" : 1 })"},
      {"{ $timestamp: { t: 1, i: 2 } }", R"({ "$timestamp" : { "t" : 1, "i" : 2 } })"},
      {"{ $uuid: '00112233-4455-6677-8899-aabbccddeeff' }",
       R"({ "$binary" : { "base64" : "ABEiM0RVZneImaq7zN3u/w==", "subType" : "04" } })"},
      {"{ $binary: { base64: 'AQID', subType: '00' } }", R"({ "$binary" : { "base64" : "AQID", "subType" : "00" } })"},
      {"{ d: { $date: '2024-01-15T00:00:00Z' } }", R"({ "d" : { "$date" : { "$numberLong" : "1705276800000" } } })"},
      {"[true, false, null]", R"([ true, false, null ])"},
      {"/* lead */ 1 // trail", R"({ "$numberInt" : "1" })"},
      {"/*/ still a comment */ 2", R"({ "$numberInt" : "2" })"},
      {"\xC2\xA0\xE3\x80\x80 3", R"({ "$numberInt" : "3" })"},
      {"{ $set: { 'a.b': 1 } }", R"({ "$set" : { "a.b" : { "$numberInt" : "1" } } })"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_value(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message << " at " << parsed.error().position;
    EXPECT_EQ(value_json(parsed.value()), c.expected) << c.text;
  }
}

struct ErrorCase {
  std::string text;
  const char* message;
  std::size_t position;
};

TEST(MqlValueTest, RefusesWithMessageAndPosition) {
  const ErrorCase cases[] = {
      {"[,]", "unexpected character ','", 1},
      {"{$oid: 5}", "", 0},  // message checked by prefix below
      {"1e400", "number out of range", 0},
      {"[1, -1e400]", "number out of range", 4},
      {".5", "unexpected character '.'", 0},
      {"+5", "unexpected character '+'", 0},
      {"01", "unexpected input after the value", 1},
      {"-a", "expected a digit", 1},
      {"1.", "expected digits after '.'", 2},
      {"1e+", "expected digits in the exponent", 3},
      {"/ab\\/c[/]d/gi", "unsupported or repeated regular expression flag 'g' (allowed: i m s x u)", 11},
      {"/a/ii", "unsupported or repeated regular expression flag 'i' (allowed: i m s x u)", 4},
      {"/a\nb/", "unterminated regular expression", 0},
      {"'\\ud83d'", "unpaired surrogate in unicode escape", 7},
      {"'\\ude00'", "unpaired surrogate in unicode escape", 7},
      {"'\\ud83d\\u0041'", "unpaired surrogate in unicode escape", 13},
      {"'\\u12G4'", "expected four hex digits after \\u", 5},
      {"'a\\qb'", "unknown escape sequence '\\q'", 3},
      {"'ab", "unterminated string", 0},
      {"'ab\\", "unterminated string", 4},
      {"'a\nb'", "line break inside a string literal", 2},
      {"ObjectId('xyz')", "invalid ObjectId: expected a 24-character hex string", 0},
      {"ObjectId(1)", "ObjectId expects no arguments or one 24-character hex string", 0},
      {"[ObjectId('a', 'b')]", "ObjectId expects no arguments or one 24-character hex string", 1},
      {"Date()", "Date(...) returns a string in JavaScript; use new Date(...)", 0},
      {"ISODate(1700000000000)",
       "ISODate expects no arguments or one ISO date string (new Date also accepts integer milliseconds)", 0},
      {"new Date(1.5)", "Date expects no arguments or one ISO date string (new Date also accepts integer milliseconds)",
       4},
      {"ISODate('2024-1-5')", "invalid date string; expected YYYY-MM-DD[THH:MM[:SS[.sss]]][Z|+HH:MM]", 0},
      {"ISODate('2024-02-30')", "invalid date string; expected YYYY-MM-DD[THH:MM[:SS[.sss]]][Z|+HH:MM]", 0},
      {"ISODate('2024-01-15X10:30')", "invalid date string; expected YYYY-MM-DD[THH:MM[:SS[.sss]]][Z|+HH:MM]", 0},
      {"NumberLong('9223372036854775808')", "NumberLong: invalid or out-of-range value", 0},
      {"NumberLong('12abc')", "NumberLong: invalid or out-of-range value", 0},
      {"NumberInt(1.5)", "NumberInt: invalid or out-of-range value", 0},
      {"NumberInt(2147483648)", "NumberInt: invalid or out-of-range value", 0},
      {"NumberInt(true)", "NumberInt expects a number or a numeric string", 10},
      {"NumberInt(1", "expected ')'", 11},
      {"NumberDecimal('abc')", "NumberDecimal: invalid or out-of-range value", 0},
      {"Infinity", "unsupported identifier 'Infinity'", 0},
      {"NaN", "unsupported identifier 'NaN'", 0},
      {"[undefined]", "unsupported identifier 'undefined'", 1},
      {"MinKey()", "unsupported identifier 'MinKey'", 0},
      {"Timestamp(1, 2)", "unsupported identifier 'Timestamp'", 0},
      {"UUID('00112233-4455-6677-8899-aabbccddeeff')", "unsupported identifier 'UUID'", 0},
      {"BinData(0, 'AQID')", "unsupported identifier 'BinData'", 0},
      {"new  Foo()", "unsupported identifier 'Foo'", 5},
      {"new (1)", "expected a name", 4},
      {"{1: 2}", "expected a property name", 1},
      {"{a 1}", "expected ':'", 3},
      {"{a: 1 b: 2}", "expected ',' or '}'", 6},
      {"{a: 1", "expected ',' or '}'", 5},
      {"{", "expected a property name", 1},
      {"[1 2]", "expected ',' or ']'", 3},
      {"", "unexpected end of input", 0},
      {"  // only a comment", "unexpected end of input", 19},
      {"/* unclosed", "unterminated block comment", 0},
      {"1 /* unclosed", "unterminated block comment", 2},
      {"{ 'a\\u0000b': 1 }", "property names cannot contain the character U+0000", 2},
      {std::string("[/a\0b/]", 7), "regular expressions cannot contain the character U+0000", 1},
      // An ill-formed byte counts as one character.
      {"[\xFF\xFE, 1]", "unexpected character '\xEF\xBF\xBD'", 1},
      {"['\xFF', x]", "unsupported identifier 'x'", 6},
      {"[\xC3\xBC, 1]", "unexpected character '\xC3\xBC'", 1},
      {"{ } x", "unexpected input after the value", 4},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_value(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    if (std::string(c.message).empty()) {
      EXPECT_EQ(parsed.error().message.rfind("invalid Extended JSON value: ", 0), 0u) << parsed.error().message;
      EXPECT_EQ(parsed.error().position, 0u);
      continue;
    }
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
    EXPECT_EQ(parsed.error().position, c.position) << c.text;
  }
}

TEST(MqlValueTest, ExtendedJsonErrorsAreReportedAtTheInnerObjectAndCut) {
  const auto parsed = parse_value("{ _id: { $oid: 5 } }");
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().position, 7u);
  EXPECT_EQ(parsed.error().message.rfind("invalid Extended JSON value: ", 0), 0u);
  EXPECT_LE(parsed.error().message.size(), std::string("invalid Extended JSON value: ").size() + 120 * 4);

  const std::string long_name(300, 'x');
  const auto unsupported = parse_value("[" + long_name + "]");
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message, "unsupported identifier '" + long_name.substr(0, 120) + "'");
}

TEST(MqlValueTest, NestingStopsAtOneHundredLevels) {
  const auto nest = [](std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
  };
  EXPECT_TRUE(parse_value(nest(100, '[', ']')).ok());
  const auto arrays = parse_value(nest(101, '[', ']'));
  ASSERT_FALSE(arrays.ok());
  EXPECT_EQ(arrays.error().message, "nesting is deeper than 100 levels");
  EXPECT_EQ(arrays.error().position, 101u);

  std::string objects;
  for (int i = 0; i < 100; ++i) objects += "{a:";
  objects += "1" + std::string(100, '}');
  EXPECT_TRUE(parse_value(objects).ok());

  // A constructor counts as a level: 100 arrays leave no room for it.
  const auto constructor = parse_value(std::string(100, '[') + "ObjectId()" + std::string(100, ']'));
  ASSERT_FALSE(constructor.ok());
  EXPECT_EQ(constructor.error().message, "nesting is deeper than 100 levels");
  EXPECT_EQ(constructor.error().position, 108u);

  // Far deeper input fails the same way rather than exhausting the stack.
  EXPECT_FALSE(parse_value(nest(200000, '[', ']')).ok());
}

TEST(MqlValueTest, ObjectIdWithoutArgumentsIsFreshEachTime) {
  const auto first = parse_value("ObjectId()");
  const auto second = parse_value("new ObjectID()");
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_NE(value_json(first.value()), value_json(second.value()));
  EXPECT_NE(value_json(first.value()).find("$oid"), std::string::npos);

  const auto now = parse_value("new Date()");
  ASSERT_TRUE(now.ok());
  EXPECT_NE(value_json(now.value()).find("$date"), std::string::npos);
}

struct CommandCase {
  const char* text;
  const char* collection;
  const char* method;
  const char* arguments;  // canonical JSON of the holder
  std::vector<std::string> chain;
};

TEST(MqlCommandTest, SplitsCollectionMethodArgumentsAndChain) {
  const CommandCase cases[] = {
      {"db.users.find()", "users", "find", "{ }", {}},
      {"DB.users.find()", "users", "find", "{ }", {}},
      {"Db.users.find()", "users", "find", "{ }", {}},
      {"db.a.b.c.find()", "a.b.c", "find", "{ }", {}},
      {"db.system.profile.find()", "system.profile", "find", "{ }", {}},
      {"db.users.find({a:1}).sort({b:-1}).limit(5);",
       "users",
       "find",
       R"({ "0" : { "a" : { "$numberInt" : "1" } } })",
       {"sort", "limit"}},
      {"  // comment\n db.users.find( {}, ) /* x */ . count ( ) ; ", "users", "find", R"({ "0" : {  } })", {"count"}},
      {"db.my-coll$1.ü.insertOne({ _id: 7 })",
       "my-coll$1.ü",
       "insertOne",
       R"({ "0" : { "_id" : { "$numberInt" : "7" } } })",
       {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message << " at " << parsed.error().position;
    const MqlCommand& command = parsed.value();
    EXPECT_EQ(command.collection, c.collection) << c.text;
    EXPECT_EQ(command.method, c.method) << c.text;
    EXPECT_EQ(canonical(*command.arguments->get()), c.arguments) << c.text;
    std::vector<std::string> chain;
    for (const auto& call : command.chain) chain.push_back(call.name);
    EXPECT_EQ(chain, c.chain) << c.text;
  }
}

TEST(MqlCommandTest, RefusesWithMessageAndPosition) {
  const ErrorCase cases[] = {
      {"db.users.find(); db.users.find()", "unexpected 'd' after the command; only one statement is supported", 17},
      {"db.users.find() x", "unexpected 'x' after the command; only one statement is supported", 16},
      {"db.users..find()", "empty name in db.<collection>.<method>", 0},
      {"db.users.find.()", "empty name in db.<collection>.<method>", 0},
      {"db.()", "empty name in db.<collection>.<method>", 0},
      {"db.stats()", "database-level methods are not supported; use db.<collection>.<method>(...)", 0},
      {"db()", "database-level methods are not supported; use db.<collection>.<method>(...)", 0},
      {"db.getSiblingDB('x').users.find()",
       "database-level methods are not supported; use db.<collection>.<method>(...)", 0},
      {"db.getCollection('x').find()", "database-level methods are not supported; use db.<collection>.<method>(...)",
       0},
      {"use test", "whitespace, quotes and ')' are not allowed in db.<collection>.<method>", 3},
      {"db.users find()", "whitespace, quotes and ')' are not allowed in db.<collection>.<method>", 8},
      {"db.users.find", "expected '(' after the method name", 13},
      {"// comment only", "expected '(' after the method name", 15},
      {"", "expected '(' after the method name", 0},
      {"  dbx.users.find()", "a command must start with 'db.'", 2},
      {"d\xC3\xBC.users.find()", "a command must start with 'db.'", 0},
      {"db.\xC3\xBC.find(\xC3\xBC)", "unexpected character '\xC3\xBC'", 10},
      {"db.users.find().map(x)", "unsupported identifier 'x'", 20},
      {"db.users.find().1()", "expected a name", 16},
      {"db.users.find().sort", "expected '('", 20},
      {"db.users.find(,1)", "unexpected character ','", 14},
      {"db.users.find(1 2)", "expected ',' or ')'", 16},
      {"db.users.find(", "unexpected end of input", 14},
      {"/* x */ db.users.find()/*", "unterminated block comment", 23},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_command(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
    EXPECT_EQ(parsed.error().position, c.position) << c.text;
  }
}

TEST(MqlTriviaTest, SkipsLeadingWhitespaceAndComments) {
  const std::string text = " \xE2\x80\xA8// a\n/* b */{ ping: 1 }";
  const auto rest = skip_leading_trivia(text);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest.value(), "{ ping: 1 }");
  EXPECT_EQ(rest.value().data(), text.data() + text.size() - 11);
  EXPECT_EQ(skip_leading_trivia("  // nothing else").value(), "");
  const auto unclosed = skip_leading_trivia(" /* open");
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error(), (MqlSyntaxError{"unterminated block comment", 1}));
}

}  // namespace
}  // namespace zevrindb::driver_mongodb::mql
