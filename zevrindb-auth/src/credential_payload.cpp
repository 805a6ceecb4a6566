#include "zevrindb/auth/credential_payload.hpp"

#include <utility>

#include <openssl/crypto.h>

#include "zevrindb/core/json/record.hpp"

namespace zevrindb::auth {
namespace {

namespace json = core::json;

std::function<void(std::string_view)>& release_observer() {
  static std::function<void(std::string_view)> observer;
  return observer;
}

// The buffer behind a SecretString is plain heap memory owned by it, so it
// may be written through; the SecretString then wipes and frees it again.
void zero_in_place(const core::SecretString& text) {
  const std::string_view bytes = text.expose_secret();
  if (!bytes.empty()) OPENSSL_cleanse(const_cast<char*>(bytes.data()), bytes.size());
}

void zero_in_place(const std::optional<core::SecretString>& text) {
  if (text) zero_in_place(*text);
}

constexpr auto kShape =
    json::record("CredentialPayload", json::required("type", &CredentialPayload::type),
                 json::required("host", &CredentialPayload::host),
                 json::skip_if_absent("port", &CredentialPayload::port).required_in_array(),
                 json::defaulted("username", &CredentialPayload::username),
                 json::defaulted("password", &CredentialPayload::password),
                 json::defaulted("database", &CredentialPayload::database),
                 json::skip_if_absent("ssl_mode", &CredentialPayload::ssl_mode).required_in_array(),
                 json::skip_if_absent("user_id", &CredentialPayload::user_id),
                 json::skip_if_absent("session_persistence", &CredentialPayload::session_persistence),
                 json::skip_if_absent("resource_id", &CredentialPayload::resource_id),
                 json::skip_if_absent("hosts", &CredentialPayload::hosts),
                 json::skip_if_absent("advanced_options", &CredentialPayload::advanced_options));

}  // namespace

CredentialPayload::~CredentialPayload() {
  for (const core::SecretString* text : {&type, &host, &username, &password, &database}) zero_in_place(*text);
  zero_in_place(ssl_mode);
  zero_in_place(user_id);
  zero_in_place(resource_id);
  port.reset();
  if (const auto& observer = release_observer()) observer(password.expose_secret());
}

void CredentialPayload::set_release_observer_for_testing(std::function<void(std::string_view)> observer) {
  release_observer() = std::move(observer);
}

void read_json(core::json::Reader& r, CredentialPayload& payload) { json::read_record(r, payload, kShape); }

}  // namespace zevrindb::auth
