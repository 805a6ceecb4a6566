/*
 * Turns Bedrock failures into user-facing errors that pair a reason with advice. Most routes end
 * in classify_bedrock_error, which looks for known phrases in lower-cased text; the service and
 * credentials functions word their text so that those phrases appear, and converse_failure then
 * puts AWS's own wording back over the chosen advice. bedrock_http_error stands apart and picks
 * its advice from the status code. Rewording a phrase or the text that feeds it can silently drop
 * an error to the general advice.
 */
#include "zevrindb/ai/bedrock.hpp"

namespace zevrindb::ai {

namespace {

constexpr std::size_t kShownMessageChars = 300;

// The search is case-sensitive and callers pass lower-cased text, so phrases must be written in
// lower case.
bool has(const std::string& text, std::string_view phrase) { return text.find(phrase) != std::string::npos; }

// The first `limit` characters (UTF-8 code points) of the text.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut therefore falls
    // on the first byte of the next character and never splits one: with limit 1, the bytes C3 A9
    // 61 stop at index 2 and keep C3 A9.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == limit) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

// Unlike an empty string, nullopt tells the caller the member is missing. A discarded parse result
// is not an object, so callers need no separate check for malformed JSON.
std::optional<std::string> member_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// "ValidationException:http://internal.amazon.com/coral/..." and
// "com.amazon.coral.validate#ValidationException" both name ValidationException.
std::string exception_name(std::string_view raw) {
  // The colon is cut first so that a '#' in whatever follows it cannot be taken for the namespace
  // separator.
  if (const auto colon = raw.find(':'); colon != std::string_view::npos) raw = raw.substr(0, colon);
  if (const auto hash = raw.rfind('#'); hash != std::string_view::npos) raw = raw.substr(hash + 1);
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
  // Can be empty, for instance for "ns#", which the caller treats as having no code.
  return std::string(raw);
}

}  // namespace

// The first matching phrase wins, so the order of the tests is part of the behaviour.
core::ZevrinDbError classify_bedrock_error(std::string_view context, std::string_view error_text) {
  const std::string text = bedrock_routes::ascii_lowered(error_text);
  const std::string ctx(context);
  if (has(text, "no credentials") || has(text, "failed to load credentials")) {
    return ai_service_error(
        ctx +
            ": no AWS credentials found. The AWS SDK could not locate any credentials (environment variables, config "
            "files, or EC2 instance metadata).",
        "If running in Docker on EC2: ensure the EC2 instance has an IAM role with Bedrock permissions, and the "
        "instance metadata hop limit is set to 2 (required for containers to reach IMDS). Fix: aws ec2 "
        "modify-instance-metadata-options --instance-id <id> --http-put-response-hop-limit 2. If running outside AWS: "
        "configure credentials in Settings > AI (named profile, access keys, or default chain), or set "
        "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY environment variables.");
  }
  if (has(text, "accessdeniedexception")) {
    return ai_service_error(
        ctx + ": access denied. The AWS credentials are valid but lack permission to invoke this Bedrock model.",
        "Ensure the IAM role/user has bedrock:InvokeModel and bedrock:InvokeModelWithResponseStream permissions. Also "
        "verify you have requested access to the model in the AWS Console (Bedrock > Model access).");
  }
  // Stands ahead of the validation test, so "ValidationException: model x is not found" is
  // reported as a missing model and not as a bad request.
  if (has(text, "resourcenotfoundexception") || has(text, "is not found")) {
    return ai_service_error(
        ctx + ": model not found.",
        "Check the model ID in ZEVRIN_GATEWAY_AI_MODEL. Bedrock model IDs look like "
        "'amazon.nova-lite-v1:0' or 'anthropic.claude-3-haiku-20240307-v1:0'. Also ensure the model "
        "is available in your configured AWS_REGION.");
  }
  if (has(text, "throttlingexception") || has(text, "rate exceeded")) {
    return ai_service_error(ctx + ": rate limited by Bedrock.",
                            "Wait a moment and try again. If this persists, request a quota increase in the AWS "
                            "Console (Service Quotas > Amazon Bedrock).");
  }
  if (has(text, "validationexception")) {
    // Shows error_text as received; the lower-cased copy serves for matching only.
    return ai_service_error(ctx + ": " + std::string(error_text),
                            "Check that the model ID and request format are correct. Some models require specific "
                            "content types or message formats.");
  }
  return ai_service_error(ctx + ": " + std::string(error_text), "Check AWS credentials, region, and model access.");
}

core::ZevrinDbError converse_failure(const BedrockCallError& error, std::string_view context) {
  core::ZevrinDbError classified = classify_bedrock_error(context, error.text);
  // Transport failures and replies without a code have no AWS wording to show, so the classified
  // error stands as it is.
  if (!error.service || error.code.empty()) return classified;
  auto* pair = classified.get_if<core::errors::AIServiceError>();
  if (pair == nullptr) return classified;
  // Only the advice is taken from the classification. Code "ThrottlingException" with message
  // "Rate exceeded" reads "ThrottlingException · Rate exceeded", followed by the rate limit
  // advice. pair points into classified, which is still alive here.
  return ai_service_error(error.message.empty() ? error.code : error.code + " \u00b7 " + error.message, pair->action);
}

BedrockCallError bedrock_service_error(std::uint16_t status, std::optional<std::string_view> error_type_header,
                                       std::string_view body) {
  BedrockCallError out;
  out.service = true;
  const Json parsed = Json::parse(body, nullptr, false);
  // The header takes precedence; the body's "__type" is used when the header is absent or reduces
  // to an empty name.
  if (error_type_header) out.code = exception_name(*error_type_header);
  if (out.code.empty()) {
    if (auto type = member_text(parsed, "__type")) out.code = exception_name(*type);
  }
  if (auto message = member_text(parsed, "message"))
    out.message = std::move(*message);
  else if (auto upper = member_text(parsed, "Message"))
    out.message = std::move(*upper);
  // The code goes into the text because the classifier matches on exception names. Status 403 with
  // message "no" gives "HTTP 403: no" without a code and "AccessDeniedException: no" with that
  // one.
  if (out.code.empty()) {
    out.text = "HTTP " + std::to_string(status) + (out.message.empty() ? "" : ": " + out.message);
  } else {
    out.text = out.message.empty() ? out.code : out.code + ": " + out.message;
  }
  return out;
}

core::ZevrinDbError bedrock_http_error(std::uint16_t status, std::string_view body) {
  std::string reason = "HTTP " + std::to_string(status);
  if (auto message = member_text(Json::parse(body, nullptr, false), "message")) {
    // Line breaks become spaces one for one, keeping the reason on a single line. "\r\n" leaves
    // two spaces.
    for (char& c : *message) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    // The limit applies to the message alone and counts characters, not bytes.
    reason += " \u00b7 " + first_characters(*message, kShownMessageChars);
  }
  // Remains in force for each status without a case below. A view is enough, since every action is
  // a string literal.
  std::string_view action = "Check the model id, region, and AWS access, then test again.";
  switch (status) {
    case 401:
      action =
          "AWS rejected the credentials. Check the Bedrock API key or AWS access keys, and that they are for this "
          "region.";
      break;
    case 403:
      action =
          "Access is denied. Check the IAM permissions for bedrock:InvokeModel and that model access is granted in "
          "the Bedrock console for this region.";
      break;
    case 404:
      action = "This model is not available through this API in this region. Check the model id and the region.";
      break;
    case 429:
      action = "Bedrock is throttling requests. Wait a moment and try again.";
      break;
    default:
      break;
  }
  return ai_service_error(std::move(reason), action);
}

core::ZevrinDbError bedrock_credentials_failure(const aws::AwsError& error) {
  // The chain's own words ("no AWS credentials found (tried ...)") match none
  // of the classifier's phrases; say what failed so the no-credentials advice shows.
  const bool loading =
      error.kind == aws::AwsErrorKind::CredentialsNotLoaded || error.kind == aws::AwsErrorKind::Credentials;
  // Other kinds of error keep their own words and get specific advice only if those words contain
  // a known phrase.
  return classify_bedrock_error("Bedrock credentials",
                                loading ? "failed to load credentials: " + error.describe() : error.describe());
}

}  // namespace zevrindb::ai
