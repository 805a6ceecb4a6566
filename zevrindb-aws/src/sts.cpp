/*
 * Trades source credentials for temporary ones by sending a signed AssumeRole form to STS and
 * reading the keys out of the XML answer. assume_role() settles region and endpoint first, because
 * the signature covers the region, then builds a client around the source credentials and sends
 * the form. Errors from those steps come back with the role's ARN as context. The answer is parsed
 * where it lies, so the document, the views into it and the final wipe share one buffer, and their
 * order matters.
 */
#include "sts.hpp"

#include <openssl/crypto.h>
#include <fmt/format.h>
#include <pugixml.hpp>

#include "zevrindb/aws/client.hpp"
#include "zevrindb/aws/region.hpp"
#include "zevrindb/aws/uri.hpp"
#include "zevrindb/core/json/date_time.hpp"

namespace zevrindb::aws::detail {
namespace {

// Name and value are both encoded, so "a b&c" becomes "a%20b%26c" and cannot start a new field.
void append_form(std::string& body, std::string_view name, std::string_view value) {
  if (!body.empty()) body.push_back('&');
  body += uri_encode(name, false);
  body.push_back('=');
  body += uri_encode(value, false);
}

}  // namespace

std::expected<Credentials, AwsError> assume_role(const Credentials& source, const AssumeRoleParams& params,
                                                 const ProviderOptions& options) {
  const std::string context = fmt::format("STS AssumeRole of '{}'", params.role_arn);
  auto region = resolve_region({std::nullopt, "", params.profile});
  if (!region) return std::unexpected(region.error().within(context));
  // A missing region falls back to us-east-1; a malformed one has already been returned as an
  // error.
  const std::string region_name = region->value_or("us-east-1");
  auto endpoint = resolve_service_endpoint("STS", "sts", region_name);
  if (!endpoint) return std::unexpected(endpoint.error().within(context));

  ClientConfig config;
  config.signing_name = "sts";
  config.rules = SigningRules::Standard;
  config.region = region_name;
  config.credentials = std::make_shared<StaticCredentialsProvider>(source);
  config.transport = {options.sts_connect_timeout, options.sts_request_timeout};
  const AwsClient client(std::move(config));

  AwsRequest request;
  request.method = "POST";
  request.endpoint = *endpoint;
  request.path = endpoint->base_path + "/";
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
  append_form(request.body, "Action", "AssumeRole");
  append_form(request.body, "Version", "2011-06-15");
  append_form(request.body, "RoleArn", params.role_arn);
  append_form(request.body, "RoleSessionName", params.session_name);
  // The profile's text is passed on as it stands, not parsed here. The default is one hour in
  // seconds.
  append_form(request.body, "DurationSeconds", params.duration_seconds.value_or("3600"));
  if (params.external_id) append_form(request.body, "ExternalId", *params.external_id);

  auto response = client.send(request);
  if (!response) return std::unexpected(response.error().within(context));

  // Parsed in place, so wiping the body wipes every copy of the secrets.
  std::string& body = response->body;
  // Starts out as the failure, so unreadable XML and a missing or empty key both end with this
  // error.
  std::expected<Credentials, AwsError> result =
      std::unexpected(AwsError::credentials(context + ": the answer holds no credentials"));
  {
    // Has a scope of its own because it points into `body` and must be gone before the body is
    // wiped.
    pugi::xml_document doc;
    if (doc.load_buffer_inplace(body.data(), body.size())) {
      const pugi::xml_node node = doc.select_node("//AssumeRoleResult/Credentials").node();
      // child_value() gives "" for an absent element or a null node, so these lines need no null
      // checks.
      const std::string_view id = node.child_value("AccessKeyId");
      const std::string_view secret = node.child_value("SecretAccessKey");
      const std::string_view token = node.child_value("SessionToken");
      const auto expiry = core::json::parse_date_time(node.child_value("Expiration"));
      if (!id.empty() && !secret.empty()) {
        Credentials credentials;
        credentials.access_key_id = std::string(id);
        credentials.secret_access_key = core::SecretString(secret);
        if (!token.empty()) credentials.session_token = core::SecretString(token);
        // An Expiration that cannot be parsed leaves the expiry unset and does not fail the call.
        if (expiry) credentials.expiry = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*expiry);
        result = std::move(credentials);
      }
    }
  }
  OPENSSL_cleanse(body.data(), body.size());
  return result;
}

}  // namespace zevrindb::aws::detail
