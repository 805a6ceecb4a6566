/*
 * Exercises the JSON form of AdvancedOptions, a record whose driver tag decides which other keys
 * have a meaning, along with the rules built on it. Accepted input goes through read_ok and is
 * compared after writing or field by field; refused input is compared by its exact error words,
 * with the position taken off where it does not matter. Further tests cover the error path inside
 * an enclosing request, the copy made for storage, and the choice of Oracle client mode from the
 * options.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "connection_test_support.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"
#include "zevrindb/core/json/record.hpp"

namespace zevrindb::core {
namespace {

using testing::ConnectRequest;
using testing::expect_written;
using testing::without_position;

// Uses EXPECT because gtest's ASSERT macros return without a value and so fit only void functions.
// A failed read is recorded and default options are handed back, so the caller runs on and may
// report follow-up failures.
AdvancedOptions read_ok(std::string_view text) {
  const auto read = json::from_text<AdvancedOptions>(text);
  EXPECT_TRUE(read) << text << ": " << read.error().message;
  return read.value_or(AdvancedOptions());
}

// Read, then written back in all three forms.
TEST(AdvancedOptionsTest, ReadsAndWritesEveryVariant) {
  struct Case {
    // The tag may stand anywhere in an object. In an array it comes first and the fields follow by
    // position, with null for a gap and the tail left off: ["mysql",null,20] sets no load
    // balancing and a timeout of 20.
    std::string input;
    // Output starts with the driver and follows the record's own key order, whatever the input
    // order was. Absent fields are left out, but false, 0 and empty strings are values and are
    // written back.
    std::string written;
  };
  // Keys match by exact spelling, so "replicaSet" sets nothing. Which keys count depends on the
  // driver: replica_set is kept for mongodb and skipped for postgres, and a skipped key's value is
  // not judged. An enumeration reads from a string or from a one-key map holding null or an empty
  // map, and comes out as a string either way: {"read-write":{}} becomes "read-write".
  const Case cases[] = {
      // Envelope rules.
      {R"({"driver":"mysql"})", R"({"driver":"mysql"})"},
      {R"({"encrypt":true,"driver":"mssql"})", R"({"driver":"mssql","encrypt":true})"},
      {R"({"driver":"postgres","encrypt":true,"replica_set":"rs0"})", R"({"driver":"postgres"})"},
      {R"({"Driver":"mysql","driver":"postgres","DRIVER":5,"Connect_Timeout_Secs":1})", R"({"driver":"postgres"})"},
      {R"({"driver":"mysql","x":1,"x":[2,{"y":null}]})", R"({"driver":"mysql"})"},
      {R"({"driver":"oracle","connect_timeout_secs":null})", R"({"driver":"oracle"})"},
      {" [ \"mysql\" ] ", R"({"driver":"mysql"})"},
      // PostgreSQL.
      {R"({"driver":"postgres","target_session_attrs":null,"load_balance_hosts":"random"})",
       R"({"driver":"postgres","load_balance_hosts":"random"})"},
      {R"({"connect_timeout_secs":0,"load_balance_hosts":{"disable":null},"target_session_attrs":"prefer-standby","driver":"postgres"})",
       R"({"driver":"postgres","target_session_attrs":"prefer-standby","load_balance_hosts":"disable","connect_timeout_secs":0})"},
      {R"({"driver":"postgres","target_session_attrs":{"read-write":{}},"connect_timeout_secs":4294967295})",
       R"({"driver":"postgres","target_session_attrs":"read-write","connect_timeout_secs":4294967295})"},
      {R"({"driver":"postgres","sslmode":"require","load_balance_hosts":{"random":null}})",
       R"({"driver":"postgres","load_balance_hosts":"random"})"},
      {R"(["postgres","primary","random",7])",
       R"({"driver":"postgres","target_session_attrs":"primary","load_balance_hosts":"random","connect_timeout_secs":7})"},
      // MySQL.
      {R"({"driver":"mysql","connect_timeout_secs":15,"load_balance_hosts":"random"})",
       R"({"driver":"mysql","load_balance_hosts":"random","connect_timeout_secs":15})"},
      {R"({"driver":"mysql","target_session_attrs":"primary","connect_timeout_secs":null})", R"({"driver":"mysql"})"},
      {R"(["mysql","random",10])", R"({"driver":"mysql","load_balance_hosts":"random","connect_timeout_secs":10})"},
      {R"(["mysql",null,20])", R"({"driver":"mysql","connect_timeout_secs":20})"},
      // SQL Server.
      {R"({"auth_mode":"sql_server","encrypt":false,"trust_server_certificate":true,"multi_subnet_failover":false,"connect_timeout_secs":4294967295,"failover_partner":"fp","driver":"mssql"})",
       R"({"driver":"mssql","failover_partner":"fp","connect_timeout_secs":4294967295,"multi_subnet_failover":false,"trust_server_certificate":true,"encrypt":false,"auth_mode":"sql_server"})"},
      {R"({"driver":"mssql","encrypt":false})", R"({"driver":"mssql","encrypt":false})"},
      {R"({"driver":"mssql","failover_partner":""})", R"({"driver":"mssql","failover_partner":""})"},
      {R"({"driver":"mssql","auth_mode":{"windows":null}})", R"({"driver":"mssql","auth_mode":"windows"})"},
      {R"({"driver":"mssql","failover_partner":"a\"b\\c\n\u00e9\u0001"})",
       R"({"driver":"mssql","failover_partner":"a\"b\\c\n)"
       "\u00e9"
       R"(\u0001"})"},
      {R"(["mssql","fp",30,true,false,null,"aad_token"])",
       R"({"driver":"mssql","failover_partner":"fp","connect_timeout_secs":30,"multi_subnet_failover":true,"trust_server_certificate":false,"auth_mode":"aad_token"})"},
      // Oracle.
      {R"({"proxy_tls_ca_path":"/ca.pem","proxy_tls_verify":"ca-file","use_proxy_auth":true,"driver_mode":"thick","connection_string_override":"  (DESCRIPTION=(ADDRESS=(HOST=o)))  ","connect_timeout_secs":5,"load_balance":false,"driver":"oracle"})",
       R"({"driver":"oracle","load_balance":false,"connect_timeout_secs":5,"connection_string_override":"  (DESCRIPTION=(ADDRESS=(HOST=o)))  ","driver_mode":"thick","use_proxy_auth":true,"proxy_tls_verify":"ca-file","proxy_tls_ca_path":"/ca.pem"})"},
      {R"({"driver":"oracle","proxy_tls_verify":"ca-file"})", R"({"driver":"oracle","proxy_tls_verify":"ca-file"})"},
      {R"({"driver":"oracle","driver_mode":{"thin":{}},"proxy_tls_verify":"self-signed","load_balance":null})",
       R"({"driver":"oracle","driver_mode":"thin","proxy_tls_verify":"self-signed"})"},
      {R"({"driver":"oracle","load_balance_hosts":"random"})", R"({"driver":"oracle"})"},
      {R"(["oracle",true,1,"",null,false])",
       R"({"driver":"oracle","load_balance":true,"connect_timeout_secs":1,"connection_string_override":"","use_proxy_auth":false})"},
      // MongoDB.
      {R"({"driver":"mongodb","allow_invalid_certificates":true,"tls_ca_cert":"-----BEGIN CERTIFICATE-----\nMII\n","replica_set":"rs0"})",
       R"({"driver":"mongodb","replica_set":"rs0","tls_ca_cert":"-----BEGIN CERTIFICATE-----\nMII\n","allow_invalid_certificates":true})"},
      {R"({"driver":"mongodb","replica_set":null,"replicaSet":"rs1"})", R"({"driver":"mongodb"})"},
      {R"({"driver":"mongodb","load_balance_hosts":"random"})",
       R"({"driver":"mongodb","load_balance_hosts":"random"})"},
      {R"(["mongodb","rs",null,"",false])",
       R"({"driver":"mongodb","replica_set":"rs","tls_ca_cert":"","allow_invalid_certificates":false})"},
      // DynamoDB: the session token is read and never written.
      {R"({"driver":"dynamodb","session_token":"IQoJb3JpZ2luX2VjE","endpoint_url":"http://localhost:8000"})",
       R"({"driver":"dynamodb","endpoint_url":"http://localhost:8000"})"},
      {R"({"session_token":"IQoJb3JpZ2luX2VjE","driver":"dynamodb"})", R"({"driver":"dynamodb"})"},
      {R"({"driver":"dynamodb","session_token":null,"endpoint_url":""})", R"({"driver":"dynamodb","endpoint_url":""})"},
      {R"(["dynamodb","IQoJb3JpZ2luX2VjE","http://x"])", R"({"driver":"dynamodb","endpoint_url":"http://x"})"},
  };
  for (const Case& c : cases) {
    // Adds the input to failures raised inside read_ok and expect_written, which do not know the
    // row they were called for.
    SCOPED_TRACE(c.input);
    const AdvancedOptions options = read_ok(c.input);
    expect_written(options, c.written);
    // What is written reads back to the same record, the token apart.
    AdvancedOptions expected = options;
    // The token is cleared in a copy, since it cannot come back from text that never held it.
    // `options` itself keeps the token for the comparison after this one.
    if (auto* dynamo = expected.get_if<DynamoDbAdvancedOptions>()) dynamo->session_token.reset();
    EXPECT_EQ(read_ok(json::to_compact(options)), expected);
    // The in-memory form reads the same as the text.
    EXPECT_EQ(json::from_value<AdvancedOptions>(json::parse(c.input).value()), options);
  }
}

TEST(AdvancedOptionsTest, PrettyFormIndentsTwoBlanks) {
  expect_written(read_ok(R"({"driver":"mysql"})"), R"({"driver":"mysql"})", "{\n  \"driver\": \"mysql\"\n}");
  expect_written(read_ok(R"({"auth_mode":"windows","driver":"mssql","encrypt":true})"),
                 R"({"driver":"mssql","encrypt":true,"auth_mode":"windows"})",
                 "{\n  \"driver\": \"mssql\",\n  \"encrypt\": true,\n  \"auth_mode\": \"windows\"\n}");
}

// Looks at the fields directly. The table above compares written text, which cannot show a session
// token, so its value has to be checked here.
TEST(AdvancedOptionsTest, ReadsIntoTheRightRecord) {
  const AdvancedOptions mssql = read_ok(R"({"encrypt":true,"driver":"mssql"})");
  // The pointer from get_if is dereferenced just below, so the driver has to be settled first.
  ASSERT_EQ(mssql.driver(), AdvancedOptions::Driver::Mssql);
  MssqlAdvancedOptions encrypted;
  encrypted.encrypt = true;
  EXPECT_EQ(*mssql.get_if<MssqlAdvancedOptions>(), encrypted);

  const AdvancedOptions dynamo = read_ok(R"({"driver":"dynamodb","session_token":"tok","endpoint_url":"e"})");
  const auto* d = dynamo.get_if<DynamoDbAdvancedOptions>();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->session_token);
  EXPECT_EQ(d->session_token->expose_secret(), "tok");
  EXPECT_EQ(d->endpoint_url, "e");

  // The escape stands for the letter o, so the token must be stored decoded, as "tok". The array
  // ends after the token, which leaves endpoint_url absent.
  const AdvancedOptions escaped = read_ok(R"(["dynamodb","t\u006fk"])");
  EXPECT_EQ(escaped.get_if<DynamoDbAdvancedOptions>()->session_token->expose_secret(), "tok");

  // An absent record on its own is null, so two absent records compare equal.
  EXPECT_TRUE(json::to_value(std::optional<AdvancedOptions>()).is_null());
}

TEST(AdvancedOptionsTest, RefusesBadInputWhole) {
  struct Case {
    std::string input;
    // An integer outside u32 is an invalid value, while a fraction or a string is an invalid type.
    // 4294967295 is accepted in the table of good input; 4294967296, one more, is refused here.
    std::string error;
  };
  // Lists the tags in the order the error prints them. redshift and sqlite are missing although
  // DatabaseType has both kinds: they have no options record, so their names are unknown variants
  // here.
  const std::string kVariants = "expected one of `postgres`, `mysql`, `mssql`, `oracle`, `mongodb`, `dynamodb`";
  // Ends the message for input that is neither an object nor an array. Empty ones get past this
  // point and fail on the missing driver instead.
  const std::string kTagged = "expected internally tagged enum AdvancedOptions";
  // All surplus array elements are counted, not just the first: the mssql row has 8 values after
  // its tag where 6 fit, and reports 8. A repeated key is a duplicate even if both values are
  // null, because presence counts and not content. A map standing for an enumeration needs exactly
  // one key, so {} reports length 0 and two keys report length 2, before the names are looked at.
  const Case cases[] = {
      // The envelope.
      {R"("postgres")", "invalid type: string, " + kTagged},
      {"true", "invalid type: boolean `true`, " + kTagged},
      {"5", "invalid type: integer `5`, " + kTagged},
      {"null", "invalid type: null, " + kTagged},
      {"12.5", "invalid type: floating point `12.5`, " + kTagged},
      {"{}", "missing field `driver`"},
      {"[]", "missing field `driver`"},
      {R"({"encrypt":true,"auth_mode":"windows"})", "missing field `driver`"},
      {R"({"driver":"mssql","driver":"mssql"})", "duplicate field `driver`"},
      {R"({"driver":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"driver":null})", "invalid type: null, expected variant identifier"},
      {R"({"driver":{"mysql":null}})", "invalid type: map, expected variant identifier"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
      {R"({"driver":"sqlite"})", "unknown variant `sqlite`, " + kVariants},
      {R"({"driver":"Postgres"})", "unknown variant `Postgres`, " + kVariants},
      {R"({"driver":"postgresql"})", "unknown variant `postgresql`, " + kVariants},
      {R"({"driver":"redshift"})", "unknown variant `redshift`, " + kVariants},
      {R"({"driver":" mysql"})", "unknown variant ` mysql`, " + kVariants},
      {R"(["sqlite"])", "unknown variant `sqlite`, " + kVariants},
      // Array lengths: the count after the tag against each record's size.
      {R"(["postgres",null,null,null,1])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["mysql","random",10,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["mssql",null,null,null,null,null,null,1,2])", "invalid length 8, expected 6 elements in sequence"},
      {R"(["oracle",null,null,null,null,null,null,null,1])", "invalid length 8, expected 7 elements in sequence"},
      {R"(["mongodb",null,null,null,null,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["dynamodb",null,null,1])", "invalid length 3, expected 2 elements in sequence"},
      // Duplicates of a record's own key; other keys may repeat.
      {R"({"driver":"mssql","encrypt":true,"encrypt":false})", "duplicate field `encrypt`"},
      {R"({"encrypt":null,"driver":"mssql","encrypt":null})", "duplicate field `encrypt`"},
      {R"({"driver":"dynamodb","session_token":"a","session_token":"b"})", "duplicate field `session_token`"},
      // Numbers.
      {R"({"driver":"postgres","connect_timeout_secs":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"driver":"postgres","connect_timeout_secs":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"driver":"postgres","connect_timeout_secs":12.5})", "invalid type: floating point `12.5`, expected u32"},
      {R"({"driver":"postgres","connect_timeout_secs":"30"})", "invalid type: string, expected u32"},
      {R"({"driver":"mysql","connect_timeout_secs":-5})", "invalid value: integer `-5`, expected u32"},
      {R"({"driver":"mssql","connect_timeout_secs":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"(["oracle",null,-1])", "invalid value: integer `-1`, expected u32"},
      // Enumerations.
      {R"({"driver":"postgres","target_session_attrs":"Primary"})",
       "unknown variant `Primary`, expected one of `any`, `read-write`, `read-only`, `primary`, `standby`, "
       "`prefer-standby`"},
      {R"({"driver":"postgres","target_session_attrs":"read_write"})",
       "unknown variant `read_write`, expected one of `any`, `read-write`, `read-only`, `primary`, `standby`, "
       "`prefer-standby`"},
      {R"({"driver":"postgres","load_balance_hosts":{"random":1}})",
       "invalid type: integer `1`, expected unit variant LoadBalanceHosts::random"},
      {R"({"driver":"postgres","load_balance_hosts":{"random":{"a":1}}})",
       "invalid type: map, expected unit variant LoadBalanceHosts::random"},
      {R"({"driver":"mysql","load_balance_hosts":{}})",
       "invalid length 0, expected enum LoadBalanceHosts as a map with one key"},
      {R"({"driver":"mysql","load_balance_hosts":{"random":null,"disable":null}})",
       "invalid length 2, expected enum LoadBalanceHosts as a map with one key"},
      {R"({"driver":"mysql","load_balance_hosts":{"RANDOM":null}})",
       "unknown variant `RANDOM`, expected `disable` or `random`"},
      {R"({"driver":"mysql","load_balance_hosts":"RANDOM"})",
       "unknown variant `RANDOM`, expected `disable` or `random`"},
      {R"({"driver":"mysql","load_balance_hosts":1})", "invalid type: integer `1`, expected string or map"},
      {R"({"driver":"mongodb","load_balance_hosts":["random"]})", "invalid type: sequence, expected string or map"},
      {R"({"driver":"mssql","auth_mode":"Windows"})",
       "unknown variant `Windows`, expected one of `sql_server`, `aad_token`, `aad_password`, `windows`"},
      {R"({"driver":"mssql","auth_mode":true})", "invalid type: boolean `true`, expected string or map"},
      {R"({"driver":"oracle","driver_mode":"native"})",
       "unknown variant `native`, expected one of `auto`, `thin`, `thick`"},
      {R"({"driver":"oracle","driver_mode":"Thin"})",
       "unknown variant `Thin`, expected one of `auto`, `thin`, `thick`"},
      {R"({"driver":"oracle","proxy_tls_verify":"self_signed"})",
       "unknown variant `self_signed`, expected one of `none`, `self-signed`, `ca-file`"},
      // Other value types.
      {R"({"driver":"mssql","encrypt":"true"})", "invalid type: string, expected a boolean"},
      {R"({"driver":"oracle","load_balance":"true"})", "invalid type: string, expected a boolean"},
      {R"({"driver":"oracle","connection_string_override":1})", "invalid type: integer `1`, expected a string"},
      {R"({"driver":"mongodb","allow_invalid_certificates":"true"})", "invalid type: string, expected a boolean"},
      {R"({"driver":"mongodb","tls_ca_cert":{}})", "invalid type: map, expected a string"},
      {R"({"driver":"dynamodb","endpoint_url":5})", "invalid type: integer `5`, expected a string"},
      {R"({"driver":"dynamodb","session_token":5})", "invalid type: integer `5`, expected a string"},
      {R"({"driver":"dynamodb","session_token":"t","endpoint_url":5})", "invalid type: integer `5`, expected a string"},
      // Broken text.
      {R"({"driver":"mysql",)", "EOF while parsing an object"},
      {R"({"driver":"mysql"} x)", "trailing characters"},
  };
  for (const Case& c : cases) {
    const auto read = json::from_text<AdvancedOptions>(c.input);
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(without_position(read.error()), c.error) << c.input;
    // Lines count from 1, so a zero here would be an error that was left without its position.
    EXPECT_NE(read.error().line, 0u) << c.input;
    // The in-memory form fails with the same words (it cannot hold a key twice).
    if (c.error.starts_with("duplicate field")) continue;
    // Broken text does not parse into a value, so such rows end with the text check. For the rest
    // the message is compared as it is, since a value in memory has no line or column to append.
    if (const auto value = json::parse(c.input)) {
      const auto from_value = json::from_value<AdvancedOptions>(*value);
      ASSERT_FALSE(from_value) << c.input;
      EXPECT_EQ(from_value.error().message, c.error) << c.input;
    }
  }
}

// Errors inside the record are reported where the object ends, since the
// record is read only once the whole object has been taken in.
TEST(AdvancedOptionsTest, RecordErrorsPointAtTheObjectsEnd) {
  const std::string text = "{\n  \"encrypt\": \"yes\",\n  \"driver\": \"mssql\"\n}";
  const auto read = json::from_text<AdvancedOptions>(text);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "invalid type: string, expected a boolean at line 4 column 1");
  // At the top level there is no outer key to name, and the failing field itself is not named
  // either.
  EXPECT_EQ(read.error().path, "");

  const auto tag = json::from_text<AdvancedOptions>("{\"driver\": \"sqlite\"}");
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().path, "driver");
  // The tag is judged as soon as it is read. In this text its value opens with the quote in column
  // 12 and closes with the one in column 19, so the error points there and not at the brace in
  // column 20.
  EXPECT_EQ(tag.error().column, 19u);
}

// A bad tag is reported under advanced_options.driver, even in the array form, where no such key
// is written. A missing or repeated tag, a wrong array length and a bad field are reported under
// advanced_options alone, so the field's name shows up only if the message itself contains it.
TEST(AdvancedOptionsTest, PathTrackingReaderNamesTheTagOrTheRecord) {
  struct Case {
    std::string options;
    // Compared as a prefix, so a row can leave out the list of variants and the position that
    // follow.
    std::string starts;
  };
  // In the row with both a bad encrypt and an unknown driver, the driver is the one reported:
  // until the tag is known, there is no record to judge encrypt against.
  const Case cases[] = {
      {R"({"driver":"sqlite"})", "advanced_options.driver: unknown variant `sqlite`"},
      {R"({"encrypt":1,"driver":"sqlite"})", "advanced_options.driver: unknown variant `sqlite`"},
      {R"({"driver":7})", "advanced_options.driver: invalid type: integer `7`, expected variant identifier"},
      {R"(["sqlite"])", "advanced_options.driver: unknown variant `sqlite`"},
      {R"({"driver":"mssql","encrypt":"true"})", "advanced_options: invalid type: string, expected a boolean"},
      {R"({"driver":"mssql","encrypt":true,"encrypt":true})", "advanced_options: duplicate field `encrypt`"},
      {R"({"driver":"postgres","target_session_attrs":"x"})", "advanced_options: unknown variant `x`"},
      {R"({"encrypt":true})", "advanced_options: missing field `driver`"},
      {R"({"driver":"mysql","driver":"mysql"})", "advanced_options: duplicate field `driver`"},
      {R"(["mysql","random",10,1])", "advanced_options: invalid length 3, expected 2 elements in sequence"},
      {R"(["mysql","up"])", "advanced_options: unknown variant `up`"},
      {"true", "advanced_options: invalid type: boolean `true`, expected internally tagged enum AdvancedOptions"},
  };
  for (const Case& c : cases) {
    // Wraps the options in a request, which gives the path an outer key to start from.
    const std::string text = R"({"host":"h","advanced_options":)" + c.options + "}";
    const auto read = json::from_text<ConnectRequest>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_TRUE(read.error().with_path().starts_with(c.starts)) << read.error().with_path();
    // The plain reader has the same message without the path.
    const auto plain = json::from_text<AdvancedOptions>(c.options);
    ASSERT_FALSE(plain);
    // The same options start further along in the request text than on their own, so the positions
    // differ and are taken off both messages.
    EXPECT_EQ(without_position(plain.error()), without_position(read.error()));
  }

  // For an optional field null means absent, although null read directly as AdvancedOptions is
  // refused in the table above.
  const auto absent = json::from_text<ConnectRequest>(R"({"host":"h","advanced_options":null})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->advanced_options, std::nullopt);
  const auto present = json::from_text<ConnectRequest>(R"({"advanced_options":{"driver":"mysql"},"host":"h"})");
  ASSERT_TRUE(present);
  EXPECT_EQ(present->advanced_options, AdvancedOptions(MysqlAdvancedOptions{}));
}

// Two options are dropped: Oracle's connection_string_override and DynamoDB's session_token. The
// Oracle input sets each of its fields, so one dropped too many would show up in the written text.
TEST(AdvancedOptionsTest, RedactedForPersistenceDropsOnlyTheNeverStoredOptions) {
  const AdvancedOptions oracle = read_ok(
      R"({"driver":"oracle","load_balance":true,"connect_timeout_secs":5,"connection_string_override":"o:1521/x","driver_mode":"thick","use_proxy_auth":false,"proxy_tls_verify":"ca-file","proxy_tls_ca_path":"/ca.pem"})");
  const AdvancedOptions oracle_copy = oracle.redacted_for_persistence();
  expect_written(
      oracle_copy,
      R"({"driver":"oracle","load_balance":true,"connect_timeout_secs":5,"driver_mode":"thick","use_proxy_auth":false,"proxy_tls_verify":"ca-file","proxy_tls_ca_path":"/ca.pem"})");
  // Redaction works on a copy. The source keeps the override, so the full options can still be
  // used after the copy has been stored.
  EXPECT_EQ(oracle.get_if<OracleAdvancedOptions>()->connection_string_override, "o:1521/x");

  const AdvancedOptions dynamo = read_ok(R"({"driver":"dynamodb","session_token":"tok","endpoint_url":"e"})");
  const AdvancedOptions dynamo_copy = dynamo.redacted_for_persistence();
  ASSERT_EQ(dynamo_copy.driver(), AdvancedOptions::Driver::DynamoDb);
  // Checked on the record and not on written text, since the writer leaves the token out anyway:
  // the text would look the same if the copy still held it.
  EXPECT_EQ(dynamo_copy.get_if<DynamoDbAdvancedOptions>()->session_token, std::nullopt);
  EXPECT_EQ(dynamo_copy.get_if<DynamoDbAdvancedOptions>()->endpoint_url, "e");
  EXPECT_EQ(dynamo.get_if<DynamoDbAdvancedOptions>()->session_token->expose_secret(), "tok");

  // The remaining drivers have nothing to drop. Each text sets every field of its record, so
  // losing any one of them makes the copy differ from its source.
  for (
      const char* text :
      {R"({"driver":"postgres","target_session_attrs":"standby","load_balance_hosts":"random","connect_timeout_secs":3})",
       R"({"driver":"mysql","load_balance_hosts":"disable","connect_timeout_secs":3})",
       R"({"driver":"mssql","failover_partner":"fp","connect_timeout_secs":1,"multi_subnet_failover":true,"trust_server_certificate":true,"encrypt":true,"auth_mode":"aad_password"})",
       R"({"driver":"mongodb","replica_set":"rs","load_balance_hosts":"random","tls_ca_cert":"pem","allow_invalid_certificates":false})"}) {
    const AdvancedOptions source = read_ok(text);
    EXPECT_EQ(source.redacted_for_persistence(), source) << text;
  }
}

// use_proxy_auth = true is decided first and gives Thin, whatever the mode and the library. After
// that an explicit mode counts, and Auto or no mode gives Thick with the library and Thin without.
// An explicit Thick without the library does not fall back to Thin but gives ThickUnavailable,
// which callers have to handle as a third outcome.
TEST(OracleClientModeTest, ProxyForcesThinAndAutoFollowsTheLibrary) {
  struct Case {
    std::optional<AdvancedOptions> options;
    // Passed to resolve_oracle_client_mode as an argument, so both answers can be tested on any
    // machine.
    bool library;
    OracleClientMode mode;
  };
  // Both parameters are optional because absence is a case of its own. For the proxy it acts like
  // false: an explicit Thick without the library is ThickUnavailable either way.
  auto oracle = [](std::optional<OracleDriverMode> mode, std::optional<bool> proxy) {
    OracleAdvancedOptions options;
    options.driver_mode = mode;
    options.use_proxy_auth = proxy;
    return std::optional<AdvancedOptions>(options);
  };
  // Options of another driver count as no options: the SQL Server rows give the same modes as the
  // two rows with nullopt.
  const Case cases[] = {
      {std::nullopt, true, OracleClientMode::Thick},
      {std::nullopt, false, OracleClientMode::Thin},
      {oracle(std::nullopt, std::nullopt), true, OracleClientMode::Thick},
      {oracle(OracleDriverMode::Auto, std::nullopt), false, OracleClientMode::Thin},
      {oracle(OracleDriverMode::Thin, std::nullopt), true, OracleClientMode::Thin},
      {oracle(OracleDriverMode::Thick, std::nullopt), true, OracleClientMode::Thick},
      {oracle(OracleDriverMode::Thick, std::nullopt), false, OracleClientMode::ThickUnavailable},
      {oracle(OracleDriverMode::Thick, false), false, OracleClientMode::ThickUnavailable},
      {oracle(OracleDriverMode::Thick, true), true, OracleClientMode::Thin},
      {oracle(OracleDriverMode::Thick, true), false, OracleClientMode::Thin},
      {std::optional<AdvancedOptions>(MssqlAdvancedOptions{}), true, OracleClientMode::Thick},
      {std::optional<AdvancedOptions>(MssqlAdvancedOptions{}), false, OracleClientMode::Thin},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Rows have no label of their own, so a failure names the index, counted from 0 in table
    // order.
    EXPECT_EQ(resolve_oracle_client_mode(cases[i].options, cases[i].library), cases[i].mode) << "case " << i;
  }
  // An optional mode prints with its wrapper, as None or Some(Thin), while debug_name gives the
  // bare name of a mode.
  EXPECT_EQ(debug_text(std::nullopt), "None");
  EXPECT_EQ(debug_text(OracleDriverMode::Thin), "Some(Thin)");
  EXPECT_EQ(debug_name(OracleDriverMode::Auto), "Auto");
  EXPECT_EQ(debug_name(OracleDriverMode::Thick), "Thick");
}

}  // namespace
}  // namespace zevrindb::core
