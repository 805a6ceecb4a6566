/*
 * Checks how failures of Bedrock calls become a reason and an action for the user. Free text is
 * sorted by the phrases in it, service errors by their code, HTTP errors by status, and credential
 * errors get advice apart from transport ones. The tests read both strings through one helper and
 * compare them with the expected wording.
 */
#include <gtest/gtest.h>

#include "zevrindb/ai/bedrock.hpp"

namespace zevrindb::ai {
namespace {

std::pair<std::string, std::string> pair_of(const core::ZevrinDbError& error) {
  const auto* pair = error.get_if<core::errors::AIServiceError>();
  // Another error kind shows up as a mismatch with its message, not as a read through a null
  // pointer.
  return pair ? std::pair{pair->reason, pair->action} : std::pair{"other: " + error.message(), std::string()};
}

constexpr std::string_view kNoCredentials =
    "Ctx: no AWS credentials found. The AWS SDK could not locate any credentials (environment variables, config "
    "files, or EC2 instance metadata).";
constexpr std::string_view kDenied =
    "Ctx: access denied. The AWS credentials are valid but lack permission to invoke this Bedrock model.";
constexpr std::string_view kThrottleAction =
    "Wait a moment and try again. If this persists, request a quota increase in the AWS Console (Service Quotas > "
    "Amazon Bedrock).";
constexpr std::string_view kValidationAction =
    "Check that the model ID and request format are correct. Some models require specific content types or message "
    "formats.";

TEST(BedrockErrorsTest, ClassifiesByPhrase) {
  // Phrases are found in any case. Some texts hold two, which fixes their order: "not found" and
  // throttling both win over ValidationException. Text with no known phrase follows the context
  // unchanged.
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {"failed to load credentials: x", std::string(kNoCredentials)},
      {"No Credentials in chain", std::string(kNoCredentials)},
      {"AccessDeniedException: nope", std::string(kDenied)},
      {"accessdeniedEXCEPTION", std::string(kDenied)},
      {"ResourceNotFoundException: gone", "Ctx: model not found."},
      {"ValidationException: model x is not found", "Ctx: model not found."},
      {"ThrottlingException and ValidationException", "Ctx: rate limited by Bedrock."},
      {"Rate exceeded", "Ctx: rate limited by Bedrock."},
      {"ValidationException: Bad Input", "Ctx: ValidationException: Bad Input"},
      {"Something Else", "Ctx: Something Else"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(pair_of(classify_bedrock_error("Ctx", text)).first, want) << text;
  // A validation error and unknown text give a reason of the same form, so only the action tells
  // them apart.
  EXPECT_EQ(pair_of(classify_bedrock_error("Ctx", "ValidationException: x")).second, kValidationAction);
  EXPECT_EQ(pair_of(classify_bedrock_error("Ctx", "odd")).second, "Check AWS credentials, region, and model access.");
}

TEST(BedrockErrorsTest, ConverseFailureUsesTheServiceCode) {
  // The code is cut at its colon, which leaves ThrottlingException, and the message from the JSON
  // body is added.
  const BedrockCallError throttled =
      bedrock_service_error(429, "ThrottlingException:http://internal", R"({"message":"slow"})");
  EXPECT_EQ(throttled.text, "ThrottlingException: slow");
  EXPECT_EQ(pair_of(converse_failure(throttled, "Ctx")),
            (std::pair<std::string, std::string>{"ThrottlingException \u00b7 slow", std::string(kThrottleAction)}));

  // With no code passed in, __type supplies it, less the part up to #. The body has no message, so
  // the reason ends without a separator.
  const BedrockCallError bare =
      bedrock_service_error(400, std::nullopt, R"({"__type":"com.amazon#ValidationException"})");
  EXPECT_EQ(pair_of(converse_failure(bare, "Ctx")).first, "ValidationException");

  // This error has only its text to go by, so the reason starts with the context again, which the
  // two coded errors above leave out.
  const BedrockCallError timeout{false, {}, {}, "timeout: operation timed out"};
  EXPECT_EQ(pair_of(converse_failure(timeout, "Ctx")).first, "Ctx: timeout: operation timed out");
}

TEST(BedrockErrorsTest, HttpErrors) {
  const std::string long_message(400, 'm');
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string reason;
    std::string_view action_start;
  };
  // A message follows the status only when the body is JSON with a string in that field; otherwise
  // the status stands alone. CR and LF each become one space, so the pair gives two. 302 and 500
  // share the general advice.
  const std::vector<Case> cases = {
      {403, R"({"message":"line one\r\nline two"})", "HTTP 403 \u00b7 line one  line two", "Access is denied."},
      {500, R"({"message":"boom"})", "HTTP 500 \u00b7 boom", "Check the model id, region"},
      {400, R"({"message":")" + long_message + "\"}", "HTTP 400 \u00b7 " + std::string(300, 'm'), "Check the model id"},
      {302, "", "HTTP 302", "Check the model id"},
      {401, "not json", "HTTP 401", "AWS rejected the credentials."},
      {404, R"({"message":7})", "HTTP 404", "This model is not available"},
      {429, "{}", "HTTP 429", "Bedrock is throttling requests."},
  };
  for (const auto& c : cases) {
    const auto [reason, action] = pair_of(bedrock_http_error(c.status, c.body));
    EXPECT_EQ(reason, c.reason) << c.status;
    EXPECT_TRUE(action.starts_with(c.action_start)) << action;
  }
  // 300 characters, not bytes.
  const std::string accented = R"({"message":")" + [] {
    std::string s;
    for (int i = 0; i < 301; ++i) s += "\u00e9";
    return s;
  }() + "\"}";
  const auto [reason, action] = pair_of(bedrock_http_error(400, accented));
  // Each é takes two bytes in UTF-8, so 300 of the 301 characters are 600 bytes. A cut by bytes
  // would leave 300.
  EXPECT_EQ(reason.size(), std::string("HTTP 400 \u00b7 ").size() + 600);
}

TEST(BedrockErrorsTest, CredentialFailuresReachTheNoCredentialsAdvice) {
  // Both kinds get the same advice, although the second text does not itself say that credentials
  // are missing.
  for (const auto& error : {aws::AwsError::not_loaded("no AWS credentials found (tried environment, profile)"),
                            aws::AwsError::credentials("profile dev uses sso_session, which is not supported")}) {
    const auto [reason, action] = pair_of(bedrock_credentials_failure(error));
    EXPECT_TRUE(reason.starts_with("Bedrock credentials: no AWS credentials found.")) << reason;
    EXPECT_TRUE(action.starts_with("If running in Docker on EC2")) << action;
  }
  // A refused connection is no sign of missing credentials, so it gets the general action.
  const auto [reason, action] = pair_of(bedrock_credentials_failure(aws::AwsError::transport("connection refused")));
  EXPECT_TRUE(reason.starts_with("Bedrock credentials: ")) << reason;
  EXPECT_EQ(action, "Check AWS credentials, region, and model access.");
}

}  // namespace
}  // namespace zevrindb::ai
