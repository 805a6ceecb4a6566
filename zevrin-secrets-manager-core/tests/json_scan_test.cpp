// The in-place reader of answers and record data must take only JSON the
// document parser takes, and read it into the same values; whatever it
// declines goes to that parser, so declining is always safe.

#include <gtest/gtest.h>

#include <string>

#include "dto/json_scan.hpp"

namespace zsm = zevrin_secrets_manager_core;
using zsm::dto::SecretJson;
using zsm::dto::detail::ScannedElement;
using zsm::dto::detail::ScannedObject;
using zsm::dto::detail::secret_document;
using zsm::dto::detail::secret_members;

namespace {

struct ScanCase {
  std::string text;
  bool taken;  // whether the reader reads it itself
};

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const std::vector<ScanCase>& scan_cases() {
  static const std::vector<ScanCase> table = {
      // Read in place.
      {"{}", true},
      {" \t\r\n[ ] ", true},
      {R"({"a":1,"b":[1,-0,2.5e3,1E-2,0.5,true,false,null],"c":{"d":"e"}})", true},
      {R"({"a":1,"b":2,"a":3})", true},  // the last value, at the first place
      {R"({"u":18,"n":-7,"z":-0,"t":true,"f":false,"x":null,"e":[],"o":{},"w":[ ],"l":123456789012345678,)"
       R"("m":-123456789012345678,"g":1234567890123456789,"d":1.0})",
       true},
      {R"({"s":"x\/y\u00e9\ud83d\ude00\"\\\b\f\n\r\t","k\"ey":"v"})", true},
      {"{\"plain\":\"caf\xC3\xA9 \xE2\x82\xAC\"}", true},
      {R"([18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])", true},
      {R"({"n":123456789012345678901234567890})", true},
      {R"("text")", true},
      {"12", true},
      {nested_arrays(200), true},
      // Long texts, read many bytes at a time: each stop byte found wherever it falls.
      {"{\"" + std::string(15, 'k') + "\":\"" + std::string(16, 'v') + "\",\"" + std::string(17, 'w') + "\":1}", true},
      {"\"" + std::string(23, 'a') + "\\\"" + std::string(9, 'b') + "\\u00e9" + std::string(30, 'c') + "\"", true},
      {"\"" + std::string(40, 'x') + "\xC3\xA9\xE2\x82\xAC\x7F" + std::string(20, 'y') + "\"", true},
      // Left to the parser, which takes them.
      {"\xEF\xBB\xBF{}", false},
      {nested_arrays(400), false},
      {"1e-400", false},
      // Refused by both.
      {"", false},
      {"   ", false},
      {"{", false},
      {R"({"a":})", false},
      {R"({"a" 1})", false},
      {R"({"a":1,})", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{1:2}", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"-", false},
      {"1e", false},
      {"1e400", false},
      {"tru", false},
      {"nulls", false},
      {R"("\x")", false},
      {R"("\u12")", false},
      {R"("\ud800")", false},
      {R"("\udc00")", false},
      {R"("\ud800\u0041")", false},
      {"\"a\tb\"", false},
      {"\"" + std::string(20, 'a') + "\tb" + std::string(20, 'c') + "\"", false},
      {"\"" + std::string(31, 'a') + "\x1F\"", false},
      {"\"" + std::string(33, 'a'), false},
      {"\"open", false},
      {"\"bad \xFF byte\"", false},
      {"\"cut \xE2\x82\"", false},
      {R"({"a":1} x)", false},
      {R"({"a":1}{})", false},
  };
  return table;
}

// An object read by the scan, rebuilt as a document from its members' texts
// and its elements read in place.
nlohmann::json rebuilt(const ScannedObject& object);

nlohmann::json rebuilt(const std::vector<ScannedElement>& elements) {
  auto array = nlohmann::json::array();
  for (const auto& element : elements) {
    array.push_back(element.object ? rebuilt(*element.object) : nlohmann::json::parse(element.value));
  }
  return array;
}

nlohmann::json rebuilt(const ScannedObject& object) {
  auto document = nlohmann::json::object();
  for (const auto& member : object.members()) {
    if (member.elements) {
      document[member.name] = rebuilt(*member.elements);
    } else if (member.is_text()) {
      document[member.name] = std::string(member.text());
    } else {
      document[member.name] = nlohmann::json::parse(member.value);
    }
  }
  return document;
}

}  // namespace

TEST(JsonScanTest, RecordDataReadsAsTheParserReadsIt) {
  for (const auto& c : scan_cases()) {
    SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) : c.text);
    const auto reference = SecretJson::parse(c.text, nullptr, false);
    const auto scanned = secret_document(c.text);
    EXPECT_EQ(scanned.has_value(), c.taken);
    if (reference.is_discarded()) {
      EXPECT_FALSE(scanned);
    }
    if (scanned) {
      ASSERT_FALSE(reference.is_discarded());
      // The dump tells integer from float and keeps member order.
      EXPECT_EQ(scanned->dump(), reference.dump());
    }
    // A record's members, read straight into its map.
    const auto members = secret_members(c.text);
    EXPECT_EQ(members.has_value(), c.taken && reference.is_object());
    if (members) {
      ASSERT_EQ(members->size(), reference.size());
      for (const auto& [name, value] : reference.items()) {
        const auto found = members->find(name);
        ASSERT_NE(found, members->end()) << name;
        EXPECT_EQ(found->second.dump(), value.dump()) << name;
      }
    }
  }
}

TEST(JsonScanTest, AnswersReadInPlaceHoldTheParsersValues) {
  for (const auto& c : scan_cases()) {
    SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(0, 80) : c.text);
    auto scanned = ScannedObject::document(c.text, "b");
    const auto reference = nlohmann::json::parse(c.text, nullptr, false);
    if (reference.is_discarded() || !reference.is_object()) {
      EXPECT_FALSE(scanned);
      continue;
    }
    EXPECT_EQ(scanned.has_value(), c.taken);
    if (scanned) {
      EXPECT_EQ(rebuilt(*scanned), reference);
      // Member values given on request have the parser's types too (an
      // unsigned 18 and a signed one compare equal, so the dump is not enough).
      for (const auto& [name, expected] : reference.items()) {
        const auto* value = scanned->value(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(value->type(), expected.type()) << name;
        EXPECT_EQ(value->dump(), expected.dump()) << name;
      }
    }
  }
}

TEST(JsonScanTest, RecordsOfAnAnswerAreReadWithIt) {
  auto answer = ScannedObject::document(
      R"({"records":"first","x":1,"records":[{"recordUid":"u\/1","data":"QUJD","recordUid":"u2"},7,[]]})", "records");
  ASSERT_TRUE(answer);
  auto records = answer->take_elements("records");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  ASSERT_TRUE((*records)[0].object);
  EXPECT_EQ((*records)[0].object->text("recordUid"), "u2");
  EXPECT_EQ((*records)[0].object->text("data"), "QUJD");
  EXPECT_FALSE((*records)[0].object->text("recordKey"));
  EXPECT_FALSE((*records)[1].object);
  EXPECT_EQ((*records)[1].value, "7");
  EXPECT_FALSE((*records)[2].object);
  EXPECT_FALSE(answer->take_elements("x"));

  // A text member named like the array is no array to take.
  auto text_last = ScannedObject::document(R"({"records":[{}],"records":"last"})", "records");
  ASSERT_TRUE(text_last);
  EXPECT_FALSE(text_last->take_elements("records"));
  ASSERT_NE(text_last->value("records"), nullptr);
  EXPECT_EQ(*text_last->value("records"), "last");
}
