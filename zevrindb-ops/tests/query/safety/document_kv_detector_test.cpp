/*
 * Feeds tables of inputs to the document and key-value danger detectors and compares two answers
 * for each row: whether the input counts as read-only, and which labels it gets. Raw text goes
 * straight to is_read_only and analyze, while commands built by hand with shell and json go to the
 * parsed versions of both calls. In the document tables a read-only row has no labels and any
 * other row has at least one; the key-value table has a row that breaks this pattern.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zevrindb/ops/query/safety/document_danger_detector.hpp"
#include "zevrindb/ops/query/safety/kv_danger_detector.hpp"

namespace zevrindb::ops::query::safety {
namespace {

using core::DocumentCommand;
using Labels = std::vector<std::string>;
using Doc = DocumentDangerDetector;

// Labels are compared as an ordered list, so a row fixes their order and the absence of repeats as
// well as their names.
struct TextCase {
  std::string text;
  bool read_only;
  Labels labels;
};

// NON_READ_ONLY is the fallback label: in these rows it stands alone, where no more specific
// danger was found. deleteMany({}) gives DELETE_WITHOUT_FILTER without it, while deleteMany({a:
// 1}) has a filter and gets just NON_READ_ONLY. Text that is empty, unclosed or only a comment
// gets it too.
TEST(DocumentDangerDetectorTest, RawTextRules) {
  // Rows that begin with an HTTP method turn on the end of the path: with POST, _search, _count
  // and _msearch pass and _doc does not. The method's case, a query string and trailing slashes
  // make no difference.
  const TextCase cases[] = {
      {"db.users.find({age: 30}).limit(5)", true, {}},
      {"  // leading note\n/* and a block */ db.users.countDocuments({})", true, {}},
      {"db.users.aggregate([{$match: {a: 1}}])", true, {}},
      {"db.users.aggregate([{$out: 'copy'}])", false, {"NON_READ_ONLY"}},
      {"db.getCollectionNames()", true, {}},
      {"db.stats", true, {}},
      {"db.createCollection('x')", false, {"NON_READ_ONLY"}},
      // The write marker "drop" inside a literal still counts.
      {"db.users.find({name: 'drop'})", false, {"NON_READ_ONLY"}},
      {"db.users.insertOne({a: 1})", false, {"NON_READ_ONLY"}},
      {"db..find()", false, {"NON_READ_ONLY"}},
      {"db.users.", false, {"NON_READ_ONLY"}},
      {"db.users.deleteMany({})", false, {"DELETE_WITHOUT_FILTER"}},
      {"db.users.remove({ })", false, {"DELETE_WITHOUT_FILTER"}},
      {"db.users.deleteMany({a: 1})", false, {"NON_READ_ONLY"}},
      {"db.users.drop()", false, {"DROP"}},
      {"db.dropDatabase()", false, {"DROP_DATABASE"}},
      {"db.users.drop(); db.users.deleteMany({})", false, {"DROP", "DELETE_WITHOUT_FILTER"}},
      // Steps 1, 4 and 5 all find it; the label is given once.
      {"{\"dropDatabase\": 1}", false, {"DROP_DATABASE"}},
      {"{ \"createUser\": \"bob\", \"pwd\": \"x\" }", false, {"USER_ADMIN"}},
      {"{\"drop\": \"users\"}", false, {"DROP"}},
      {"{shutdown: 1}", false, {"SERVER_ADMIN"}},
      {"/* c */ { /* c */ 'replSetStepDown': 1 }", false, {"SERVER_ADMIN"}},
      // The quoted word anywhere in a command document counts; unquoted it does not.
      {"{\"insert\": \"users\", \"documents\": [{\"role\": \"updateUser\"}]}", false, {"USER_ADMIN"}},
      {"{\"insert\": \"users\", \"documents\": [{\"note\": \"do updateUser later\"}]}", false, {"NON_READ_ONLY"}},
      {"{\"find\": \"users\"}", true, {}},
      {"{ \"listCollections\": 1 }", true, {}},
      {"{\"aggregate\": \"u\", \"pipeline\": [{\"$merge\": \"v\"}]}", false, {"NON_READ_ONLY"}},
      {"{\"aggregate\": \"u\", \"pipeline\": []}", true, {}},
      // Single quotes are no key to the read-only test, but are to the first-key rule.
      {"{'find': 'users'}", false, {"NON_READ_ONLY"}},
      {"{\"\": 1}", false, {"NON_READ_ONLY"}},
      {"{\"find", false, {"NON_READ_ONLY"}},
      {"GET /logs/_search", true, {}},
      {"POST /logs/_search?size=10\n{\"query\": {}}", true, {}},
      {"POST /logs/_doc", false, {"NON_READ_ONLY"}},
      {"post /logs/_count/", true, {}},
      {"POST /logs/_msearch//  ", true, {}},
      {"", false, {"NON_READ_ONLY"}},
      {"   ", false, {"NON_READ_ONLY"}},
      {"/* never closed db.users.find()", false, {"NON_READ_ONLY"}},
      {"// only a comment", false, {"NON_READ_ONLY"}},
      {"\"unbalanced { ' db.users.find(", false, {"NON_READ_ONLY"}},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Doc::is_read_only(c.text), c.read_only) << c.text;
    EXPECT_EQ(Doc::analyze(c.text), c.labels) << c.text;
  }
}

struct ParsedCase {
  const char* what;
  DocumentCommand command;
  bool read_only;
  Labels labels;
};

// Members not named here keep their defaults, so a row that needs a missing-filter flag has to set
// it afterwards.
DocumentCommand shell(std::string name, std::vector<std::string> chain = {}, std::set<std::string> keys = {}) {
  return {.name = std::move(name), .chain = std::move(chain), .keys = std::move(keys)};
}

// json_command changes which names are recognized: dropDatabase built by shell gives
// NON_READ_ONLY, the same name built here gives DROP_DATABASE.
DocumentCommand json(std::string name, std::set<std::string> keys) {
  return {.name = std::move(name), .chain = {}, .keys = std::move(keys), .json_command = true};
}

TEST(DocumentDangerDetectorTest, ParsedCommandRules) {
  DocumentCommand delete_all = shell("deleteMany");
  // No parser runs in this test, so the finding that the filter is missing is set by hand; the
  // name alone does not say it.
  delete_all.delete_without_filter = true;
  DocumentCommand update_all = shell("updateMany", {}, {"$set"});
  update_all.update_without_filter = true;
  // In a real delete command q and limit sit inside the entries of deletes; the set holds them
  // flat beside the top-level keys.
  DocumentCommand delete_command = json("delete", {"delete", "deletes", "q", "limit"});
  delete_command.delete_without_filter = true;

  // Case does not matter, as CountDocuments, Ping and $OUT show. Chained calls are judged as well:
  // limit, sort and toArray pass, but forEach turns the same find into NON_READ_ONLY. A parsed
  // aggregate with $out gives REPLACE_COLLECTION, where the raw text rules above give only
  // NON_READ_ONLY.
  const ParsedCase cases[] = {
      {"find with limit", shell("find", {"limit"}), true, {}},
      {"find sorted to an array", shell("find", {"sort", "toArray"}), true, {}},
      {"find with forEach", shell("find", {"forEach"}), false, {"NON_READ_ONLY"}},
      {"chain with an empty name", shell("find", {""}), false, {"NON_READ_ONLY"}},
      {"countDocuments", shell("CountDocuments"), true, {}},
      {"shell drop", shell("drop"), false, {"DROP"}},
      // Shell syntax maps only "drop".
      {"shell dropDatabase", shell("dropDatabase"), false, {"NON_READ_ONLY"}},
      {"shell createUser", shell("createUser"), false, {"NON_READ_ONLY"}},
      {"deleteMany without filter", delete_all, false, {"DELETE_WITHOUT_FILTER"}},
      {"updateMany without filter", update_all, false, {"UPDATE_WITHOUT_FILTER"}},
      {"aggregate reading", shell("aggregate", {}, {"$match"}), true, {}},
      {"aggregate $merge", shell("aggregate", {}, {"$merge"}), false, {"NON_READ_ONLY"}},
      {"aggregate $out", shell("aggregate", {}, {"$OUT"}), false, {"REPLACE_COLLECTION"}},
      {"json find", json("find", {"find", "filter"}), true, {}},
      {"json ping", json("Ping", {"ping"}), true, {}},
      {"json aggregate $out", json("aggregate", {"aggregate", "pipeline", "$out"}), false, {"REPLACE_COLLECTION"}},
      {"json dropDatabase", json("dropDatabase", {"dropDatabase"}), false, {"DROP_DATABASE"}},
      {"json createUser", json("createUser", {"createUser", "pwd", "roles"}), false, {"USER_ADMIN"}},
      // A write command's keys are candidates too, in label order.
      {"json keys",
       json("insert", {"insert", "shutdown", "drop", "dropUser"}),
       false,
       {"DROP", "SERVER_ADMIN", "USER_ADMIN"}},
      // A read-only command's keys are not.
      {"json find with admin-looking keys", json("find", {"find", "drop"}), true, {}},
      {"json delete without filter", delete_command, false, {"DELETE_WITHOUT_FILTER"}},
      {"json insert", json("insert", {"insert", "documents"}), false, {"NON_READ_ONLY"}},
      {"empty", DocumentCommand{}, false, {"NON_READ_ONLY"}},
  };
  for (const ParsedCase& c : cases) {
    EXPECT_EQ(Doc::is_read_only_parsed(c.command), c.read_only) << c.what;
    EXPECT_EQ(Doc::analyze_parsed(c.command), c.labels) << c.what;
  }
}

TEST(DocumentDangerDetectorTest, SkipsLeadingComments) {
  // Comments and blanks may alternate, so skipping has to go on until neither is left at the
  // front.
  EXPECT_EQ(skip_leading_js_comments(" // a\n /* b */\t db.x"), "db.x");
  EXPECT_EQ(skip_leading_js_comments("// no line end"), "");
  // An unclosed block comment takes the rest of the text with it, which agrees with the raw text
  // row where a find behind such a comment is not read-only.
  EXPECT_EQ(skip_leading_js_comments("/* no end"), "");
  EXPECT_EQ(skip_leading_js_comments("db /* kept */"), "db /* kept */");
}

// SQL keywords match in either case, but the key of a describe command must match exactly:
// describe_limits passes, Describe_Limits does not. The two answers are independent: the SELECT
// with 'DROP TABLE x' in a literal is read-only and still carries DROP, so neither answer can be
// derived from the other.
TEST(KvDangerDetectorTest, PartiqlAndDescribeCommands) {
  const TextCase cases[] = {
      {"SELECT * FROM Music", true, {}},
      {"  select \"Artist\" from \"Music\" where x = 1 ;", true, {}},
      {"-- note\nSELECT * FROM Music", true, {}},
      {"SELECT", false, {"NON_READ_ONLY"}},
      {"DELETE FROM Music WHERE Artist = 'x'", false, {"DELETE_WITHOUT_WHERE"}},
      {"delete  from \"Music\"", false, {"DELETE_WITHOUT_WHERE"}},
      {"DROP TABLE Music", false, {"DROP"}},
      {"DELETE FROM a; DROP TABLE b", false, {"DELETE_WITHOUT_WHERE", "DROP"}},
      {"INSERT INTO Music VALUE {'Artist': 'x'}", false, {"NON_READ_ONLY"}},
      {"UPDATE Music SET a = 1 WHERE b = 2", false, {"NON_READ_ONLY"}},
      // Literals are kept in the view, so a quoted phrase counts.
      {"SELECT * FROM Music WHERE a = 'DROP TABLE x'", true, {"DROP"}},
      {"{\"describe_limits\": {}}", true, {}},
      {"{\"describe_limits\": {}};", true, {}},
      {"{ \"describe_tables_stats\": {\"tables\": []} } ;;", true, {}},
      {"{\"Describe_Limits\": {}}", false, {"NON_READ_ONLY"}},
      {"{\"create_table\": {}}", false, {"NON_READ_ONLY"}},
      {"{\"describe_limits", false, {"NON_READ_ONLY"}},
      {"", false, {"NON_READ_ONLY"}},
      {"'unterminated SELECT * FROM t", false, {"NON_READ_ONLY"}},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(KvDangerDetector::is_read_only(c.text), c.read_only) << c.text;
    EXPECT_EQ(KvDangerDetector::analyze(c.text), c.labels) << c.text;
  }
}

TEST(KvDangerDetectorTest, NormalizedJoinsStatementLabelViews) {
  // Letters go to upper case, the comma in a,b becomes a space, the quotes around t and the
  // brackets around x are dropped, the comment vanishes, and the two views are joined by a
  // semicolon and a space.
  EXPECT_EQ(kv_normalized("select  a,b from \"t\" -- c\n; delete from [x]"), "SELECT A B FROM T; DELETE FROM X");
  EXPECT_EQ(kv_normalized("/* only */"), "");
}

}  // namespace
}  // namespace zevrindb::ops::query::safety
