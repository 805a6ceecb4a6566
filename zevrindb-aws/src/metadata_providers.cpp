// The two credential sources that answer over HTTP on the local network: the
// container credentials endpoint and the EC2 instance metadata service.

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "profile_files.hpp"
#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/aws/endpoint.hpp"
#include "zevrindb/aws/http.hpp"
#include "zevrindb/aws/uri.hpp"
#include "zevrindb/base/settings.hpp"
#include "zevrindb/core/json/date_time.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::aws {
namespace detail {

// The JSON both sources answer with.
struct EndpointCredentials {
  // Left empty when the answer has no such field, which take_credentials accepts.
  std::string code;
  std::string access_key_id;
  core::SecretString secret_access_key;
  core::SecretString token;
  std::string expiration;
};

// Unknown keys are skipped and missing ones leave their field empty; take_credentials decides
// which of them are required.
void read_json(core::json::Reader& r, EndpointCredentials& out) {
  if (r.peek() != core::json::ValueKind::Object) r.fail_invalid_type("a map");
  r.begin_object();
  while (const auto key = r.next_key()) {
    if (*key == "AccessKeyId") {
      out.access_key_id = r.read_string();
    } else if (*key == "SecretAccessKey") {
      read_json(r, out.secret_access_key);
    } else if (*key == "Token") {
      read_json(r, out.token);
    } else if (*key == "Expiration") {
      out.expiration = r.read_string();
    } else if (*key == "Code") {
      out.code = r.read_string();
    } else {
      r.skip_value();
    }
  }
}

}  // namespace detail

namespace {

constexpr std::string_view kContainerHost = "http://169.254.170.2";
constexpr std::string_view kImdsHost = "http://169.254.169.254";
constexpr std::string_view kImdsHostIpv6 = "http://[fd00:ec2::254]";

// OPENSSL_cleanse is not optimised away as a plain overwrite before destruction could be. The
// length stays the same, so a wiped string holds zero bytes and is not empty.
void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// A line break ends a header line, so a value containing one would be sent as more than one
// header.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Reads the credentials JSON and wipes the body it came in.
std::expected<Credentials, AwsError> take_credentials(std::string& body, std::string_view source) {
  auto parsed = core::json::from_text<detail::EndpointCredentials>(body);
  // The parsed fields are held separately by now, so the body can go before the result is looked
  // at, whether parsing worked or not.
  wipe(body);
  if (!parsed) {
    return std::unexpected(AwsError::credentials(
        fmt::format("{} answered unreadable credentials: {}", source, parsed.error().with_path())));
  }
  // An answer without a code passes; one with a code must say "Success", as an error can come with
  // status 200 too.
  if (!parsed->code.empty() && parsed->code != "Success") {
    return std::unexpected(
        AwsError::credentials(fmt::format("{} answered code '{}' instead of credentials", source, parsed->code)));
  }
  if (parsed->access_key_id.empty() || parsed->secret_access_key.empty()) {
    return std::unexpected(AwsError::credentials(fmt::format("{} answered no access key", source)));
  }
  Credentials credentials;
  credentials.access_key_id = std::move(parsed->access_key_id);
  credentials.secret_access_key = std::move(parsed->secret_access_key);
  // The session token is optional and stays unset, not empty, when the answer has none.
  if (!parsed->token.empty()) credentials.session_token = std::move(parsed->token);
  if (!parsed->expiration.empty()) {
    const auto expiry = core::json::parse_date_time(parsed->expiration);
    // An expiry that cannot be read is an error, since dropping it would make the keys look as if
    // they did not expire. Only an absent one leaves expiry unset.
    if (!expiry) {
      return std::unexpected(AwsError::credentials(fmt::format("{} answered an unreadable expiry time", source)));
    }
    credentials.expiry = std::chrono::time_point_cast<std::chrono::system_clock::duration>(*expiry);
  }
  return credentials;
}

// Cuts line ends and blanks from the end only, such as the newline an editor adds. A line break
// inside the token stays and is refused by the caller.
std::optional<std::string> read_token_file(const std::string& path) {
  auto text = detail::read_secret_file(path);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  return text;
}

// Plain http is only allowed to this machine and to the container agents'
// link-local addresses; anywhere else the token and the keys would cross the
// network in the clear.
bool allowed_http_host(std::string_view host) {
  // Compared as exact text; IPv6 addresses are written with brackets because parse_endpoint
  // returns them that way.
  if (host == "localhost" || host == "[::1]" || host == "169.254.170.2" || host == "169.254.170.23" ||
      host == "[fd00:ec2::23]") {
    return true;
  }
  if (!host.starts_with("127.")) return false;
  // The prefix alone would also admit a name such as "127.example.com", so just digits and dots
  // may follow.
  return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

// The relative variable wins when both are set. Not-loaded is returned only if neither is; every
// later failure is a credentials error, because the source was configured but did not deliver.
std::expected<Credentials, AwsError> ContainerCredentialsProvider::credentials() {
  const auto relative = detail::env_value("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  const auto full = detail::env_value("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (!relative && !full) {
    return std::unexpected(AwsError::not_loaded(
        "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and AWS_CONTAINER_CREDENTIALS_FULL_URI are not set"));
  }
  std::string url;
  if (relative) {
    // "v2/creds" and "/v2/creds" lead to the same URL.
    url = std::string(kContainerHost) + (relative->starts_with('/') ? "" : "/") + *relative;
  } else {
    auto endpoint = parse_endpoint(*full, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
    if (!endpoint) {
      // parse_endpoint refuses queries, which some agents' URLs carry; only the host matters here.
      if (full->find('?') == std::string::npos) return std::unexpected(AwsError::credentials(endpoint.error().message));
      endpoint = parse_endpoint(full->substr(0, full->find('?')), "AWS_CONTAINER_CREDENTIALS_FULL_URI");
      if (!endpoint) return std::unexpected(AwsError::credentials(endpoint.error().message));
    }
    // Has to be decided before the request is built, since the authorization token travels with
    // it.
    if (endpoint->scheme == "http" && !allowed_http_host(endpoint->host)) {
      return std::unexpected(AwsError::credentials(
          "AWS_CONTAINER_CREDENTIALS_FULL_URI must use https, or http to a loopback or container agent address"));
    }
    url = *full;
  }

  HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  std::optional<std::string> token;
  // The file goes before the variable, and one that cannot be read is an error, not a reason to
  // try the variable. It is read on every call, so a replaced token is picked up.
  if (const auto file = detail::env_value("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    token = read_token_file(*file);
    if (!token) {
      return std::unexpected(AwsError::credentials("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE cannot be read"));
    }
  } else if (const char* value = base::raw("AWS_CONTAINER_AUTHORIZATION_TOKEN"); value != nullptr && *value) {
    token = std::string(value);
  }
  if (token) {
    if (has_line_break(*token)) {
      wipe(*token);
      return std::unexpected(AwsError::credentials("the container authorization token holds a line break"));
    }
    // The header holds its own copy, so the local one can be wiped at once.
    request.headers.push_back({"Authorization", *token});
    wipe(*token);
  }

  const HttpTransport transport({options_.metadata_connect_timeout, options_.metadata_request_timeout});
  auto response = transport.send(request);
  // Done before the result is looked at, so that each return below leaves the token wiped. The
  // list has at most this one header.
  if (!request.headers.empty()) wipe(request.headers.front().value);
  if (!response)
    return std::unexpected(AwsError::credentials("container credentials endpoint: " + response.error().describe()));
  if (response->status != 200) {
    // The body is unread and might still hold secrets, so it is wiped here too.
    wipe(response->body);
    return std::unexpected(
        AwsError::credentials(fmt::format("container credentials endpoint answered HTTP {}", response->status)));
  }
  return take_credentials(response->body, "the container credentials endpoint");
}

// Makes three requests in order: a PUT for a session token, a GET for the role name and a GET for
// that role's keys, the last two carrying the token. If the token request fails or no role is
// attached, the result is not-loaded; an unusable token or any other later failure is a
// credentials error.
std::expected<Credentials, AwsError> InstanceMetadataCredentialsProvider::credentials() {
  if (const auto disabled = detail::env_value("AWS_EC2_METADATA_DISABLED")) {
    std::string lowered = *disabled;
    // "True" and "TRUE" count as well, but "1" does not. The cast is needed because tolower is
    // undefined for negative values.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "true") return std::unexpected(AwsError::not_loaded("disabled by AWS_EC2_METADATA_DISABLED"));
  }
  std::string base;
  if (const auto endpoint = detail::env_value("AWS_EC2_METADATA_SERVICE_ENDPOINT")) {
    // An explicit endpoint makes the mode variable irrelevant.
    base = *endpoint;
  } else {
    const auto mode = detail::env_value("AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE");
    // Just these two spellings select IPv6; an unset mode or any other value gives the IPv4
    // address.
    base = std::string(mode && (*mode == "IPv6" || *mode == "ipv6") ? kImdsHostIpv6 : kImdsHost);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();

  const HttpTransport transport({options_.metadata_connect_timeout, options_.metadata_request_timeout});

  // Asks for a token that lasts 21600 seconds, which is six hours, although only the two requests
  // below use it.
  HttpRequest token_request{"PUT", base + "/latest/api/token", {{"x-aws-ec2-metadata-token-ttl-seconds", "21600"}}, ""};
  auto token_response = transport.send(token_request);
  if (!token_response) {
    return std::unexpected(
        AwsError::not_loaded("instance metadata service not reachable: " + token_response.error().message));
  }
  if (token_response->status != 200) {
    return std::unexpected(
        AwsError::not_loaded(fmt::format("instance metadata token request answered HTTP {}", token_response->status)));
  }
  // A reference and not a copy, so wiping token clears the response body itself.
  std::string& token = token_response->body;
  // The token becomes a header value below, so an empty one or one with a line break cannot be
  // used.
  if (token.empty() || has_line_break(token)) {
    wipe(token);
    return std::unexpected(AwsError::credentials("instance metadata service answered an unusable token"));
  }

  const std::string roles_url = base + "/latest/meta-data/iam/security-credentials/";
  // The request gets its own copy of the token. From here on each return has to wipe both that
  // header and token.
  HttpRequest roles_request{"GET", roles_url, {{"x-aws-ec2-metadata-token", token}}, ""};
  auto roles = transport.send(roles_request);
  if (!roles) {
    wipe(token);
    wipe(roles_request.headers.front().value);
    return std::unexpected(AwsError::credentials("instance metadata role request: " + roles.error().describe()));
  }
  // The service answers 404 here when the instance has no role, which is a normal state and so not
  // a credentials error.
  if (roles->status == 404) {
    wipe(token);
    wipe(roles_request.headers.front().value);
    return std::unexpected(AwsError::not_loaded("no IAM role is attached to this instance"));
  }
  if (roles->status != 200) {
    wipe(token);
    wipe(roles_request.headers.front().value);
    return std::unexpected(
        AwsError::credentials(fmt::format("instance metadata role request answered HTTP {}", roles->status)));
  }
  std::string_view role = roles->body;
  // Only the first line counts: "app\nother" gives "app", and a body without a line break is taken
  // whole. role is a view into roles->body, which has to stay until the next URL is built.
  role = role.substr(0, role.find_first_of("\r\n"));
  if (role.empty()) {
    wipe(token);
    wipe(roles_request.headers.front().value);
    return std::unexpected(AwsError::not_loaded("no IAM role is attached to this instance"));
  }

  // This third copy of the token is the only one still needed, so the other two are wiped before
  // the request is sent.
  HttpRequest keys_request{"GET", roles_url + uri_encode(role, false), {{"x-aws-ec2-metadata-token", token}}, ""};
  wipe(token);
  wipe(roles_request.headers.front().value);
  auto keys = transport.send(keys_request);
  // Wiped ahead of the checks, so that success and failure alike leave no copy in the request.
  wipe(keys_request.headers.front().value);
  if (!keys) return std::unexpected(AwsError::credentials("instance metadata credentials: " + keys.error().describe()));
  if (keys->status != 200) {
    wipe(keys->body);
    return std::unexpected(
        AwsError::credentials(fmt::format("instance metadata credentials request answered HTTP {}", keys->status)));
  }
  // A status of 200 is not enough: the code and the key fields inside the answer are checked
  // there, and the body is wiped.
  return take_credentials(keys->body, "the instance metadata service");
}

}  // namespace zevrindb::aws
