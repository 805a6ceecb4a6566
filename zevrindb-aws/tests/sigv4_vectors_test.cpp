// The signer against AWS's published numbers: the Signature Version 4 test
// suite (Standard rules) and the worked examples of the S3 API reference (S3
// rules). Extra cases the published vectors miss were computed with the npm
// package aws4 1.13.2, an implementation independent of this one.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/aws/sigv4.hpp"
#include "zevrindb/aws/uri.hpp"

namespace zevrindb::aws {
namespace {

using namespace std::chrono;
using Query = std::vector<std::pair<std::string, std::string>>;

system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

Credentials keys(std::string id, std::string_view secret, std::optional<std::string_view> token = std::nullopt) {
  Credentials c;
  c.access_key_id = std::move(id);
  c.secret_access_key = core::SecretString(secret);
  if (token) c.session_token = core::SecretString(*token);
  return c;
}

struct Vector {
  std::string name;
  std::string method;
  std::string path;
  Query query;
  std::vector<HttpHeader> headers;  // besides Host
  std::string payload;
  std::string signed_headers;
  std::string signature;
  std::optional<std::string> canonical_request{};  // where the publication shows it
  std::optional<std::string> string_to_sign{};
};

constexpr std::string_view kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void check(const Vector& v, const Credentials& creds, const SigningParams& params, std::string_view host) {
  SCOPED_TRACE(v.name);
  SignableRequest request{v.method, v.path, v.query, v.headers, v.payload};
  request.headers.insert(request.headers.begin(), HttpHeader{"Host", std::string(host)});
  const SigningResult result = sign(request, creds, params);
  if (v.canonical_request) {
    EXPECT_EQ(result.canonical_request, *v.canonical_request);
  }
  if (v.string_to_sign) {
    EXPECT_EQ(result.string_to_sign, *v.string_to_sign);
  }
  EXPECT_EQ(result.signed_headers, v.signed_headers);
  EXPECT_EQ(result.signature, v.signature);
}

TEST(SigV4Vectors, TestSuiteUnderStandardRules) {
  const Credentials creds = keys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  const SigningParams params{"service", "us-east-1", SigningRules::Standard, at(2015, 8, 30, 12, 36, 0)};
  const std::string vanilla_creq =
      std::string("GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n") + "host;x-amz-date\n" +
      std::string(kEmptyHash);
  const std::string unreserved = "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::vector<Vector> vectors = {
      {"get-vanilla",
       "GET",
       "/",
       {},
       {},
       "",
       "host;x-amz-date",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31",
       vanilla_creq,
       "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
       "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63"},
      {"get-vanilla-query-order-key",
       "GET",
       "/",
       {{"Param1", "value2"}, {"Param1", "Value1"}},
       {},
       "",
       "host;x-amz-date",
       "eedbc4e291e521cf13422ffca22be7d2eb8146eecf653089df300a15b2382bd1",
       "GET\n/\nParam1=Value1&Param1=value2\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
       "host;x-amz-date\n" +
           std::string(kEmptyHash),
       "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
       "704b4cef673542d84cdff252633f065e8daeba5f168b77116f8b1bcaf3d38f89"},
      {"get-vanilla-query-order-value",
       "GET",
       "/",
       {{"Param1", "value2"}, {"Param1", "value1"}},
       {},
       "",
       "host;x-amz-date",
       "5772eed61e12b33fae39ee5e7012498b51d56abc0abb7c60486157bd471c4694",
       "GET\n/\nParam1=value1&Param1=value2\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\n"
       "host;x-amz-date\n" +
           std::string(kEmptyHash),
       "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
       "c968629d70850097a2d8781c9bf7edcb988b04cac14cca9be4acc3595f884606"},
      {"get-vanilla-query-order-key-case",
       "GET",
       "/",
       {{"Param2", "value2"}, {"Param1", "value1"}},
       {},
       "",
       "host;x-amz-date",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-query-unreserved",
       "GET",
       "/",
       {{unreserved, unreserved}},
       {},
       "",
       "host;x-amz-date",
       "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"get-vanilla-utf8-query",
       "GET",
       "/",
       {{"\xE1\x88\xB4", "bar"}},
       {},
       "",
       "host;x-amz-date",
       "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
      {"get-utf8",
       "GET",
       "/\xE1\x88\xB4",
       {},
       {},
       "",
       "host;x-amz-date",
       "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
      {"get-unreserved",
       "GET",
       "/" + unreserved,
       {},
       {},
       "",
       "host;x-amz-date",
       "07ef7494c76fa4850883e2b006601f940f8a34d404d0cfa977f52a65bbf5f24f"},
      {"get-space",
       "GET",
       "/example space/",
       {},
       {},
       "",
       "host;x-amz-date",
       "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
      {"get-slashes",
       "GET",
       "//example//",
       {},
       {},
       "",
       "host;x-amz-date",
       "9a624bd73a37c9a373b5312afbebe7a714a789de108f0bdfe846570885f57e84"},
      {"get-relative-relative",
       "GET",
       "/example1/example2/../..",
       {},
       {},
       "",
       "host;x-amz-date",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31",
       vanilla_creq},
      {"get-slash-pointless-dot",
       "GET",
       "/./example",
       {},
       {},
       "",
       "host;x-amz-date",
       "ef75d96142cf21edca26f06005da7988e4f8dc83a165a80865db7089db637ec5"},
      {"get-header-value-trim",
       "GET",
       "/",
       {},
       {{"My-Header1", " value1"}, {"My-Header2", " \"a   b   c\""}},
       "",
       "host;my-header1;my-header2;x-amz-date",
       "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
      {"post-vanilla",
       "POST",
       "/",
       {},
       {},
       "",
       "host;x-amz-date",
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"post-x-www-form-urlencoded",
       "POST",
       "/",
       {},
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       "Param1=value1",
       "content-type;host;x-amz-date",
       "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a",
       "POST\n/\n\ncontent-type:application/x-www-form-urlencoded\nhost:example.amazonaws.com\n"
       "x-amz-date:20150830T123600Z\n\ncontent-type;host;x-amz-date\n"
       "9095672bbd1f56dfc5b65f3e153adc8731a4a654192329106275f4c7b24d0b6e",
       "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n"
       "42a5e5bb34198acb3e84da4f085bb7927f2bc277ca766e6d19c73c2154021281"},
  };
  for (const auto& v : vectors) check(v, creds, params, "example.amazonaws.com");
}

TEST(SigV4Vectors, TestSuitePostWithSessionTokenSignsTheToken) {
  const Credentials creds =
      keys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
           "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflf"
           "KD8YUuwthAx7mSEI/qkPpKPi/kMcGdQrmGdeehM4IC1NtBmUpp2wUE8phUZampKsburEDy0KPkyQDYwT7WZ0wq5VSXDvp75YU9HFvl"
           "Rd8Tx6q6fE8YQcHNVXAkiY9q6d+xo0rKwT38xVqr7ZD0u0iPPkUL64lIZbqBAz+scqKmlzm8FDrypNC9Yjc8fPOLn9FX9KSYvKTr4r"
           "vx3iSIlTJabIQwj2ICCR/oLxBA==");
  const SigningParams params{"service", "us-east-1", SigningRules::Standard, at(2015, 8, 30, 12, 36, 0)};
  check({"post-sts-header-before",
         "POST",
         "/",
         {},
         {},
         "",
         "host;x-amz-date;x-amz-security-token",
         "85d96828115b5dc0cfc3bd16ad9e210dd772bbebba041836c64533a82be05ead"},
        creds, params, "example.amazonaws.com");
}

TEST(SigV4Vectors, S3ApiReferenceExamplesUnderS3Rules) {
  const Credentials creds = keys("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
  const SigningParams params{"s3", "us-east-1", SigningRules::S3, at(2013, 5, 24, 0, 0, 0)};
  const std::string scope_head = "AWS4-HMAC-SHA256\n20130524T000000Z\n20130524/us-east-1/s3/aws4_request\n";
  const std::string put_hash = "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072";
  const std::vector<Vector> vectors = {
      {"GET Object with Range",
       "GET",
       s3_object_path("", "test.txt"),
       {},
       {{"Range", "bytes=0-9"}},
       "",
       "host;range;x-amz-content-sha256;x-amz-date",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41",
       "GET\n/test.txt\n\nhost:examplebucket.s3.amazonaws.com\nrange:bytes=0-9\nx-amz-content-sha256:" +
           std::string(kEmptyHash) + "\nx-amz-date:20130524T000000Z\n\nhost;range;x-amz-content-sha256;x-amz-date\n" +
           std::string(kEmptyHash),
       scope_head + "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972"},
      {"PUT Object",
       "PUT",
       s3_object_path("", "test$file.text"),
       {},
       {{"Date", "Fri, 24 May 2013 00:00:00 GMT"}, {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       "Welcome to Amazon S3.",
       "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd",
       "PUT\n/test%24file.text\n\ndate:Fri, 24 May 2013 00:00:00 GMT\nhost:examplebucket.s3.amazonaws.com\n"
       "x-amz-content-sha256:" +
           put_hash +
           "\nx-amz-date:20130524T000000Z\nx-amz-storage-class:REDUCED_REDUNDANCY\n\n"
           "date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class\n" +
           put_hash,
       scope_head + "9e0e90d9c76de8fa5b200d8c849cd5b8dc7a3be3951ddb7f6a76b4158342019d"},
      {"GET Bucket Lifecycle",
       "GET",
       "/",
       {{"lifecycle", ""}},
       {},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543",
       "GET\n/\nlifecycle=\nhost:examplebucket.s3.amazonaws.com\nx-amz-content-sha256:" + std::string(kEmptyHash) +
           "\nx-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n" + std::string(kEmptyHash),
       scope_head + "9766c798316ff2757b517bc739a67f6213b4ab36dd5da2f94eaebf79c77395ca"},
      {"Get Bucket (List Objects)",
       "GET",
       "/",
       {{"prefix", "J"}, {"max-keys", "2"}},
       {},
       "",
       "host;x-amz-content-sha256;x-amz-date",
       "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7",
       "GET\n/\nmax-keys=2&prefix=J\nhost:examplebucket.s3.amazonaws.com\nx-amz-content-sha256:" +
           std::string(kEmptyHash) + "\nx-amz-date:20130524T000000Z\n\nhost;x-amz-content-sha256;x-amz-date\n" +
           std::string(kEmptyHash),
       scope_head + "df57d21db20da04d7fa30298dd4488ba3a2b47ca3a489c74750e0f1e7df1b9b7"},
  };
  for (const auto& v : vectors) check(v, creds, params, "examplebucket.s3.amazonaws.com");
}

// Computed with aws4: S3 keys the vectors do not show (kept exactly, never
// normalised), a session token on S3, and the double encoding of a Standard path.
TEST(SigV4Vectors, AgreesWithAws4OnExtraCases) {
  const Credentials creds = keys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  const Credentials with_token =
      keys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "session/token+value==");
  const auto when = at(2024, 1, 2, 3, 4, 5);
  struct Extra {
    Vector v;
    std::string service;
    SigningRules rules;
    const Credentials* creds;
  };
  const std::vector<Extra> extras = {
      {{"s3 key with a double slash",
        "GET",
        s3_object_path("", "team//x"),
        {},
        {},
        "",
        "host;x-amz-content-sha256;x-amz-date",
        "dc76644e5afb301cfa283ba442ee1d999324e9fa8f8a95f1c7ee2d756f48a438"},
       "s3",
       SigningRules::S3,
       &creds},
      {{"s3 key with dot segments",
        "GET",
        s3_object_path("", "team/../a/./b"),
        {},
        {},
        "",
        "host;x-amz-content-sha256;x-amz-date",
        "080f4677807863f2eafa4c9e558fd4b8570825783c8f5292334dc5ff1e7ccb66"},
       "s3",
       SigningRules::S3,
       &creds},
      {{"s3 put of a key with space, plus and UTF-8",
        "PUT",
        s3_object_path("", "team/a b+c/\xC3\xA9t\xC3\xA9.json"),
        {},
        {{"Content-Length", "7"}, {"Content-Type", "application/json"}, {"x-amz-server-side-encryption", "AES256"}},
        "{\"a\":1}",
        "content-length;content-type;host;x-amz-content-sha256;x-amz-date;x-amz-server-side-encryption",
        "aade5e307c4ce4e85b6d9d1fe619478bb9fe9f16419af10016c0ccfa73a56030"},
       "s3",
       SigningRules::S3,
       &creds},
      {{"s3 list with a continuation token",
        "GET",
        "/b",
        {{"list-type", "2"}, {"prefix", "team/"}, {"continuation-token", "1/ab+c=="}},
        {},
        "",
        "host;x-amz-content-sha256;x-amz-date",
        "33438387bdde5555ccbd7431d7ab53a62e60d24c2e9eb59b14b7532bee92aa21"},
       "s3",
       SigningRules::S3,
       &creds},
      {{"s3 delete with a session token",
        "DELETE",
        "/b/team/x",
        {},
        {},
        "",
        "host;x-amz-content-sha256;x-amz-date;x-amz-security-token",
        "1ac55c28501040106276853441ec0d542fcbdaef63840a137bce591cf913320a"},
       "s3",
       SigningRules::S3,
       &with_token},
      {{"standard path with a colon is encoded twice",
        "POST",
        "/model/anthropic.claude-v2%3A1/invoke",
        {},
        {{"Content-Length", "2"}, {"Content-Type", "application/json"}},
        "{}",
        "content-length;content-type;host;x-amz-date",
        "d05483a0c9aafc4dc31f8a6d3d3f186bb97008cab4de5097dd43b8c8c6fe02e0"},
       "bedrock",
       SigningRules::Standard,
       &creds},
      {{"standard json request with a session token",
        "POST",
        "/",
        {},
        {{"Content-Length", "17"},
         {"Content-Type", "application/x-amz-json-1.0"},
         {"X-Amz-Target", "DynamoDB_20120810.ListTables"}},
        "{\"TableName\":\"t\"}",
        "content-length;content-type;host;x-amz-date;x-amz-security-token;x-amz-target",
        "ad04eb2ca68e1965178bf1b9fb2c152f639afa8103afc34e03fe8e3e1f4c9758"},
       "dynamodb",
       SigningRules::Standard,
       &with_token},
      {{"standard path normalised, then encoded twice",
        "GET",
        "/a/./b/../c%20d",
        {{"x", "\xC3\xA9"}, {"y", "a b"}},
        {},
        "",
        "host;x-amz-date",
        "7849159394ed87f390e7be9f64d5e307f8cc374a3833f097ca3e07387921db0c",
        "GET\n/a/c%2520d\nx=%C3%A9&y=a%20b\nhost:example.amazonaws.com\nx-amz-date:20240102T030405Z\n\n"
        "host;x-amz-date\n" +
            std::string(kEmptyHash)},
       "execute-api",
       SigningRules::Standard,
       &creds},
  };
  for (const auto& e : extras) {
    check(e.v, *e.creds, SigningParams{e.service, "eu-west-1", e.rules, when}, "example.amazonaws.com");
  }
}

TEST(SigV4, UnsignableHeadersStayOutAndSignerHeadersWin) {
  const Credentials creds = keys("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  SignableRequest request{"GET",
                          "/",
                          {},
                          {{"Host", "example.amazonaws.com"},
                           {"Authorization", "old"},
                           {"User-Agent", "zevrindb"},
                           {"X-Amzn-Trace-Id", "Root=1"},
                           {"Transfer-Encoding", "chunked"},
                           {"X-Amz-Date", "19990101T000000Z"}},
                          ""};
  const SigningResult result =
      sign(request, creds, {"service", "us-east-1", SigningRules::Standard, at(2015, 8, 30, 12, 36, 0)});
  EXPECT_EQ(result.signed_headers, "host;x-amz-date");
  EXPECT_EQ(result.signature, "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  ASSERT_FALSE(result.headers.empty());
  EXPECT_EQ(result.headers.back().name, "authorization");
  EXPECT_EQ(
      result.headers.back().value,
      "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
      "SignedHeaders=host;x-amz-date, Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

}  // namespace
}  // namespace zevrindb::aws
