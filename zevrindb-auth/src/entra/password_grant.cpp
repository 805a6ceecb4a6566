#include <chrono>
#include <utility>

#include <openssl/crypto.h>

#include "zevrindb/auth/entra.hpp"
#include "zevrindb/aws/http.hpp"
#include "zevrindb/core/blocking_pool.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::auth {

namespace {

namespace logging = core::logging;
constexpr std::string_view kEntraTarget = "zevrindb_auth::entra";
constexpr std::chrono::seconds kRequestTimeout{30};

// A text that wipes itself: the request and answer bodies carry the password
// and the token.
struct WipedText {
  std::string text;
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  }
};

// application/x-www-form-urlencoded: space as "+", everything but
// alphanumerics and "*-._" percent-encoded.
void append_form_value(std::string& out, std::string_view value) {
  constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

void append_pair(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) out.push_back('&');
  append_form_value(out, name);
  out.push_back('=');
  append_form_value(out, value);
}

core::ZevrinDbError auth_error(std::string message) { return core::errors::Auth{std::move(message)}; }

}  // namespace

EntraFlowManager::EntraFlowManager(EntraConfig config)
    : config_(std::move(config)),
      http_(std::make_shared<aws::HttpTransport>(aws::TransportOptions{
          std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout),
          std::chrono::duration_cast<std::chrono::milliseconds>(kRequestTimeout)})) {}

EntraFlowManager::~EntraFlowManager() = default;

boost::asio::awaitable<std::expected<core::SecretString, core::ZevrinDbError>>
EntraFlowManager::acquire_password_token(std::string username, core::SecretString password) const {
  // The pool thread owns everything it touches, so a caller that stops
  // waiting leaves nothing dangling; the request then ends by itself.
  auto request = std::make_shared<aws::HttpRequest>();
  request->method = "POST";
  request->url = config_.token_url();
  request->headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  auto body = std::make_shared<WipedText>();
  append_pair(body->text, "client_id", config_.client_id);
  append_pair(body->text, "grant_type", "password");
  append_pair(body->text, "username", username);
  append_pair(body->text, "password", password.expose_secret());
  append_pair(body->text, "scope", kAzureSqlScope);
  password.clear();

  using Answer = std::expected<aws::HttpResponse, aws::AwsError>;
  auto send = [http = http_, request, body]() -> std::shared_ptr<Answer> {
    request->body.swap(body->text);  // the request's copy is wiped below
    auto answer = std::make_shared<Answer>(http->send(*request));
    request->body.swap(body->text);
    return answer;
  };
  const std::shared_ptr<Answer> answer = co_await core::run_blocking(std::move(send));
  if (!*answer) {
    const aws::AwsError& failure = answer->error();
    // A success status whose body broke off is an unusable answer, not a lost service.
    if (failure.kind == aws::AwsErrorKind::Body) {
      co_return std::unexpected(auth_error("Microsoft sign-in service returned an unexpected response"));
    }
    co_return std::unexpected(auth_error("could not reach the Microsoft sign-in service: " + failure.message));
  }
  WipedText received;
  received.text.swap((*answer)->body);
  const long status = (*answer)->status;
  if (status < 200 || status > 299) {
    co_return std::unexpected(auth_error(sanitize_entra_error(parse_token_error(received.text))));
  }
  auto token = parse_token_response(received.text);
  if (!token) co_return std::unexpected(auth_error("Microsoft sign-in service returned an unexpected response"));
  logging::info(kEntraTarget, "Entra password sign-in completed");
  co_return std::move(token->access_token);
}

}  // namespace zevrindb::auth
