// moto checks signatures only with its access control on
// (INITIAL_NO_AUTH_ACTION_COUNT): after the first few requests every request
// must be signed by a key its IAM knows. The back end's requests pass; the
// same requests with a wrong secret are refused.

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "../s3_test_support.hpp"
#include "zevrindb/aws/client.hpp"
#include "zevrindb/aws/uri.hpp"
#include "zevrindb/testing/scripted_peer.hpp"
#include "zevrindb/testing/test_env.hpp"

namespace zevrindb::storage {
namespace {

using namespace testing;

std::string form(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += "&";
    body += aws::uri_encode(name, false) + "=" + aws::uri_encode(value, false);
  }
  return body;
}

TEST(S3Signature, ServerWithAccessControlTakesOurSignatureAndRefusesAWrongSecret) {
  // A server of its own, since the shared one runs without access control.
  zevrindb::testing::require_env("ZEVRINDB_TEST_AWS_ENDPOINT");
  zevrindb::testing::ScriptedPeer moto(
      {zevrindb::testing::python_interpreter(),
       (zevrindb::testing::source_root() / "zevrindb-storage/tests/peers/moto_with_auth.py").string(), "4"},
      60000);
  const std::string endpoint = fmt::format("http://127.0.0.1:{}", moto.port());
  ScopedEnv env({{"AWS_ENDPOINT_URL_S3", endpoint}});

  aws::ClientConfig config;
  config.signing_name = "iam";
  config.region = "us-east-1";
  config.credentials = test_credentials("AKIDSETUP", "setup", "");
  const aws::AwsClient iam(config);
  auto call = [&](std::string body) {
    aws::AwsRequest request;
    request.method = "POST";
    request.endpoint = aws::parse_endpoint(endpoint, "moto").value();
    request.path = "/";
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
    request.body = std::move(body);
    return iam.send(request);
  };
  // The four requests moto lets through unchecked: a user, its key, its policy, the bucket.
  ASSERT_TRUE(call(form({{"Action", "CreateUser"}, {"UserName", "zevrindb"}, {"Version", "2010-05-08"}})));
  auto key = call(form({{"Action", "CreateAccessKey"}, {"UserName", "zevrindb"}, {"Version", "2010-05-08"}}));
  ASSERT_TRUE(key) << key.error().describe();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(key->body.c_str()));
  const pugi::xml_node access = doc.select_node("//AccessKey").node();
  const std::string id = access.child_value("AccessKeyId");
  const std::string secret = access.child_value("SecretAccessKey");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(
      call(form({{"Action", "PutUserPolicy"},
                 {"UserName", "zevrindb"},
                 {"PolicyName", "s3"},
                 {"PolicyDocument",
                  R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"s3:*","Resource":"*"}]})"},
                 {"Version", "2010-05-08"}})));
  auto owner = make_storage("signed", "", "us-east-1", quick_options(test_credentials(id, secret, "")));
  aws::ClientConfig s3_config;
  s3_config.signing_name = "s3";
  s3_config.rules = aws::SigningRules::S3;
  s3_config.region = "us-east-1";
  s3_config.credentials = test_credentials(id, secret, "");
  aws::AwsRequest bucket;
  bucket.method = "PUT";
  bucket.endpoint = aws::parse_endpoint(endpoint, "moto").value();
  bucket.path = "/signed";
  ASSERT_TRUE(aws::AwsClient(s3_config).send(bucket));

  // From here on every request is checked. moto's checker decodes the path and
  // query before it signs them again, so only requests that need no
  // percent-encoding can be checked here; the signer's encoding is proven
  // against the published vectors.
  auto written = run_sync(owner->write("team/shared/profile.json", bytes("{}")));
  ASSERT_TRUE(written) << written.error().get_if<core::errors::Internal>()->message;
  auto message = [](const core::ZevrinDbError& e) { return e.get_if<core::errors::Internal>()->message; };
  auto read = run_sync(owner->read("team/shared/profile.json"));
  ASSERT_TRUE(read) << message(read.error());
  EXPECT_EQ(*read, bytes("{}"));
  auto exists = run_sync(owner->exists("team/shared/profile.json"));
  ASSERT_TRUE(exists) << message(exists.error());
  EXPECT_TRUE(*exists);
  auto listed = run_sync(owner->list(""));
  ASSERT_TRUE(listed) << message(listed.error());
  EXPECT_EQ(*listed, std::vector<std::string>{"team/shared/profile.json"});
  auto deleted = run_sync(owner->delete_("team/shared/profile.json"));
  EXPECT_TRUE(deleted) << message(deleted.error());

  auto intruder = make_storage("signed", "", "us-east-1", quick_options(test_credentials(id, "not-the-secret", "")));
  auto refused = run_sync(intruder->write("team/x.json", bytes("{}")));
  ASSERT_FALSE(refused);
  const auto* internal = refused.error().get_if<core::errors::Internal>();
  ASSERT_NE(internal, nullptr);
  EXPECT_TRUE(internal->message.starts_with("S3 write 'team/x.json': service error: HTTP 403 SignatureDoesNotMatch"))
      << internal->message;
  EXPECT_EQ(internal->message.find("not-the-secret"), std::string::npos);
}

}  // namespace
}  // namespace zevrindb::storage
