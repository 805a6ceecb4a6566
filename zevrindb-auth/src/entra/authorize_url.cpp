#include "entra/authorize_url.hpp"

#include <array>

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <openssl/evp.h>

#include "entra/token_endpoint.hpp"

namespace zevrindb::auth::entra_detail {

namespace {

using boost::urls::grammar::ci_is_equal;

core::ZevrinDbError not_loopback_root() {
  return core::errors::Auth{"redirect URI must be a loopback origin root (http://localhost:<port>/)"};
}

}  // namespace

std::expected<void, core::ZevrinDbError> check_loopback_redirect(std::string_view redirect_uri) {
  const auto parsed = boost::urls::parse_uri(redirect_uri);
  if (!parsed) return std::unexpected(core::errors::Auth{"invalid redirect URI"});
  const boost::urls::url_view& url = *parsed;
  // A port that names no port is no URL at all.
  if (url.has_port() && !url.port().empty()) {
    const std::string_view port = url.port();
    if (port.size() > 5 || std::stoul(std::string(port)) > 65535) {
      return std::unexpected(core::errors::Auth{"invalid redirect URI"});
    }
  }
  if (!ci_is_equal(url.scheme(), "http") || !url.has_authority()) return std::unexpected(not_loopback_root());
  const std::string_view host = url.encoded_host();
  if (!ci_is_equal(host, "localhost") && host != "127.0.0.1") return std::unexpected(not_loopback_root());
  const std::string_view path = url.encoded_path();
  if ((path != "/" && !path.empty()) || url.has_query() || url.has_fragment()) {
    return std::unexpected(not_loopback_root());
  }
  return {};
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::expected<std::string, core::ZevrinDbError> authorize_url(const EntraConfig& config, std::string_view redirect_uri,
                                                              std::string_view state, std::string_view challenge) {
  const std::string endpoint = config.authority + "/" + config.tenant + "/oauth2/v2.0/authorize";
  const auto parsed = boost::urls::parse_uri(endpoint);
  if (!parsed) {
    return std::unexpected(
        core::ZevrinDbError::internal("failed to build Entra authorize URL: " + parsed.error().message()));
  }
  boost::urls::url url(*parsed);
  std::string query(url.encoded_query());
  append_form_pair(query, "client_id", config.client_id);
  append_form_pair(query, "response_type", "code");
  append_form_pair(query, "response_mode", "query");
  append_form_pair(query, "redirect_uri", redirect_uri);
  append_form_pair(query, "scope", kAzureSqlScope);
  append_form_pair(query, "state", state);
  append_form_pair(query, "code_challenge", challenge);
  append_form_pair(query, "code_challenge_method", "S256");
  append_form_pair(query, "prompt", "select_account");
  url.set_encoded_query(query);
  return std::string(url.buffer());
}

}  // namespace zevrindb::auth::entra_detail
