/*
 * Obtains and caches Google OAuth access tokens. A source is built from service account JSON or by
 * the default-credentials search, which tries a named file, the gcloud file in the home directory
 * and then the metadata server. token() answers from the cache while the token is fresh and
 * otherwise calls the source's fetch(). The two grant sources share one fetch() that POSTs a form
 * to a token endpoint and differ in how they build that form, while the metadata source makes a
 * plain GET. The replies of both kinds end in read_token_reply(), which gives the token and its
 * lifetime or an error text.
 */
#include "zevrindb/ai/google_auth.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "zevrindb/ai/base_url_policy.hpp"
#include "zevrindb/ai/http_client.hpp"
#include "zevrindb/ai/openai_compat.hpp"
#include "zevrindb/core/async_mutex.hpp"
#include "zevrindb/core/base64.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/core/net/url.hpp"
#include "zevrindb/core/utf8_check.hpp"

namespace zevrindb::ai {

namespace {

namespace asio = boost::asio;
namespace json = core::json;

// A token this close to its expiry is fetched again.
constexpr std::chrono::seconds kExpiryMargin{60};
// Lifetime of the signed assertion, not of the access token it is exchanged for. The token's
// lifetime comes from the reply.
constexpr std::int64_t kAssertionLifetimeSecs = 3600;

// The fields of a credentials file the grants use; the rest is skipped.
struct CredentialFile {
  // Stays empty when the file has no type, and an empty type is then refused by the checks that
  // choose a grant.
  std::string type;
  std::optional<std::string> client_email;
  std::optional<std::string> private_key_id;
  std::optional<std::string> token_uri;
  std::optional<std::string> client_id;
  std::optional<core::SecretString> private_key;
  std::optional<core::SecretString> client_secret;
  std::optional<core::SecretString> refresh_token;
};

// Unknown keys have their value skipped, so extra fields in a credentials file do no harm. Missing
// fields stay unset and are reported later by the code that needs them, as the two credential
// types need different ones.
void read_json(json::Reader& r, CredentialFile& out) {
  if (r.peek() != json::ValueKind::Object) r.fail_invalid_type("a map");
  r.begin_object();
  while (auto key = r.next_key()) {
    const std::string name(*key);
    if (name == "type")
      out.type = r.read_string();
    else if (name == "client_email")
      read_json(r, out.client_email);
    else if (name == "private_key_id")
      read_json(r, out.private_key_id);
    else if (name == "token_uri")
      read_json(r, out.token_uri);
    else if (name == "client_id")
      read_json(r, out.client_id);
    else if (name == "private_key")
      read_json(r, out.private_key);
    else if (name == "client_secret")
      read_json(r, out.client_secret);
    else if (name == "refresh_token")
      read_json(r, out.refresh_token);
    else
      r.skip_value();
  }
}

// Covers success and failure replies alike. Every field is optional, so an error object without a
// token still parses and its error code can be reported.
struct TokenReply {
  std::optional<core::SecretString> access_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

void read_json(json::Reader& r, TokenReply& out) {
  if (r.peek() != json::ValueKind::Object) r.fail_invalid_type("a map");
  r.begin_object();
  while (auto key = r.next_key()) {
    const std::string name(*key);
    if (name == "access_token")
      read_json(r, out.access_token);
    else if (name == "expires_in")
      read_json(r, out.expires_in);
    else if (name == "error")
      read_json(r, out.error);
    else if (name == "error_description")
      read_json(r, out.error_description);
    else
      r.skip_value();
  }
}

// Base64 in the URL alphabet without padding, as JWT parts need. The bytes FB FF encode to "+/8="
// and come out as "-_8". The result holds no '+', '/' or '=', so it can stand in a form body
// unescaped.
std::string base64url(std::string_view bytes) {
  std::string out = core::base64::encode(bytes);
  while (out.ends_with('=')) out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// A token endpoint named by a key file: https, or http on loopback, and
// never a metadata or link-local host.
AuthResult<std::string> checked_token_uri(const std::optional<std::string>& named) {
  // Without a token_uri the Google default is used, and it passes through the same check as a
  // named one.
  const std::string uri = named.value_or(std::string(kGoogleTokenUri));
  if (auto allowed = validate_ai_base_url(uri, "custom"); !allowed) {
    return std::unexpected("token_uri is not allowed: " + allowed.error().message());
  }
  return uri;
}

// Lets unique_ptr free the key on each path, including the early returns of load_rsa_key().
struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

AuthResult<Pkey> load_rsa_key(const core::SecretString& pem) {
  const std::string_view text = pem.expose_secret();
  // The BIO reads straight from the secret's memory and makes no copy, so pem has to stay alive
  // until BIO_free. The parsed key does not depend on that memory afterwards.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return std::unexpected("cannot read private_key");
  Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!key) return std::unexpected("private_key is not a PEM private key");
  // The assertion header states RS256, so a key of another type, such as an EC key, is refused
  // here and not at the first signature.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return std::unexpected("private_key is not an RSA key");
  return key;
}

// Error texts name the status and the endpoint's error code, never the body.
AuthResult<GoogleTokenSource::Fetched> read_token_reply(const std::string& who, std::uint16_t status_code,
                                                        std::string& body) {
  auto reply = json::from_text<TokenReply>(body);
  // The parsed reply owns its strings, so the raw body, which may hold the token, can be
  // overwritten at once. The caller's string is of no use after this call.
  OPENSSL_cleanse(body.data(), body.size());
  const bool success = status_code >= 200 && status_code <= 299;
  // The error text grows piece by piece. A 400 from "token endpoint" with error "invalid_grant"
  // and description "expired" gives "token endpoint answered 400: invalid_grant (expired)". A 200
  // with neither token nor error gives "token endpoint answered 200 without an access token".
  std::string why = who + " answered " + std::to_string(status_code);
  if (!reply) return std::unexpected(success ? why + " with an unreadable body" : why);
  // A success status alone is not enough: a 2xx reply that lacks access_token is a failure too.
  if (!success || !reply->access_token) {
    if (reply->error) why += ": " + *reply->error;
    if (reply->error_description) why += " (" + *reply->error_description + ")";
    if (success && !reply->error) why += " without an access token";
    return std::unexpected(std::move(why));
  }
  // A reply without expires_in is taken to last one hour. The safety margin is not subtracted here
  // but in token().
  const std::int64_t lifetime = reply->expires_in.value_or(3600);
  return GoogleTokenSource::Fetched{std::move(*reply->access_token), std::chrono::seconds(lifetime)};
}

// The OAuth grants: a form POSTed to a token endpoint that passed the
// base-URL rules, through the AI client and its request check.
class GrantTokenSource : public GoogleTokenSource {
 protected:
  // The lookup is copied into the HTTP client first and moved into lookup_ last. Members are
  // initialised in declaration order, so declaring lookup_ above http_ would hand the client a
  // moved-from lookup.
  GrantTokenSource(std::string token_uri, std::uint64_t timeout_secs, HostLookup lookup)
      : token_uri_(std::move(token_uri)),
        http_(build_ai_http_client(timeout_secs, lookup)),
        lookup_(std::move(lookup)) {}
  // The URL-encoded form body of one token request.
  virtual AuthResult<core::SecretString> grant_form() const = 0;

 private:
  // Runs when token() finds no fresh token. The form is built first, so a signing failure ends the
  // call before any network traffic.
  asio::awaitable<AuthResult<Fetched>> fetch() const override {
    auto form = grant_form();
    if (!form) co_return std::unexpected(std::move(form.error()));
    // The URI passed checked_token_uri() when the source was made. This second check gets the host
    // lookup and is repeated for each fetch, before the form with its secrets is sent.
    if (auto checked = co_await validate_ai_request_url(token_uri_, lookup_); !checked) {
      co_return std::unexpected(checked.error().message());
    }
    HeaderMap headers;
    headers.set("content-type", "application/x-www-form-urlencoded");
    auto sent = co_await http_->send(token_uri_, headers, std::string(form->expose_secret()));
    if (!sent) co_return std::unexpected("token request failed: " + sent.error().description);
    auto body = co_await sent->body.read_all();
    if (!body) co_return std::unexpected("token request failed: " + body.error().description);
    // The status is not judged here: error replies go to read_token_reply() as well, because their
    // body can carry the reason.
    co_return read_token_reply("token endpoint", sent->status, *body);
  }

  std::string token_uri_;
  std::shared_ptr<const AiHttpClient> http_;
  HostLookup lookup_;
};

// The default service account of a Google Cloud machine, asked at the fixed
// metadata address. The reply must carry "Metadata-Flavor: Google", as only
// the real server sets it.
class MetadataTokenSource final : public GoogleTokenSource {
 public:
  // Uses MetadataHttpClient, not the AI client, because the metadata server sits at a link-local
  // address, which the AI client's address rule refuses.
  explicit MetadataTokenSource(std::string url) : url_(std::move(url)), http_(kMetadataTimeoutSecs) {}

 private:
  asio::awaitable<AuthResult<Fetched>> fetch() const override {
    HeaderMap headers;
    headers.set("Metadata-Flavor", "Google");
    auto sent = co_await http_.get(url_, headers);
    if (!sent) co_return std::unexpected("metadata server did not answer: " + sent.error().description);
    auto body = co_await sent->body.read_all();
    if (!body) co_return std::unexpected("metadata server did not answer: " + body.error().description);
    // The name is given in lower case because HttpResponse::header() compares exactly against
    // names stored in lower case. The value must match "Google" in case too. Replies outside 2xx
    // skip this test, since they yield no token and read_token_reply() reports their status.
    if (sent->status >= 200 && sent->status <= 299 && sent->header("metadata-flavor") != "Google") {
      // This path does not reach read_token_reply(), which wipes the body otherwise, so it is
      // wiped here.
      OPENSSL_cleanse(body->data(), body->size());
      co_return std::unexpected(std::string("metadata server answered without \"Metadata-Flavor: Google\""));
    }
    co_return read_token_reply("metadata server", sent->status, *body);
  }

  std::string url_;
  MetadataHttpClient http_;
};

// NO_GCE_CHECK is honoured as Google's libraries read it: "true" in any case.
bool is_true(std::string_view text) {
  std::string lowered(text);
  // The cast to unsigned char is needed because tolower has undefined behaviour for negative
  // values other than EOF. "TRUE" and "True" count as true, while "1" or "yes" do not.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lowered == "true";
}

// GCE_METADATA_HOST may name another host and port (as Google's libraries
// allow); nothing else of the URL can be changed through it.
AuthResult<std::string> metadata_token_url(const EnvSource& env) {
  const std::string host = env_chain(env, {"GCE_METADATA_HOST"}).value_or(std::string(kMetadataHost));
  // An allowlist applied before the URL is put together. It leaves out '/', '@', '?', '#' and '%',
  // so a value such as "host/other" fails here, while "localhost:8080" passes.
  const bool plain = host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]") ==
                     std::string::npos;
  const std::string url = "http://" + host + std::string(kMetadataTokenPath);
  const auto parsed = plain ? core::net::read_url(url) : std::nullopt;
  // Second barrier after the character test: the parsed URL must have a host, no credentials, and
  // exactly the token path after the host and port.
  if (!parsed || !parsed->host || parsed->has_credentials() || parsed->rest != kMetadataTokenPath) {
    return std::unexpected(std::string("GCE_METADATA_HOST is not a host with an optional port"));
  }
  return parsed->href();
}

// Proves its identity with a JWT signed by the account's private key and trades it for an access
// token. A new assertion is made for each fetch, because it carries the current time.
class ServiceAccountSource final : public GrantTokenSource {
 public:
  // token_uri is copied into the base and then moved into audience_. This order holds because a
  // base class is initialised before the members, so the endpoint and the "aud" claim are the same
  // text.
  ServiceAccountSource(std::string email, std::optional<std::string> key_id, Pkey key, std::string token_uri,
                       std::uint64_t timeout_secs, HostLookup lookup)
      : GrantTokenSource(token_uri, timeout_secs, std::move(lookup)),
        email_(std::move(email)),
        key_id_(std::move(key_id)),
        key_(std::move(key)),
        audience_(std::move(token_uri)) {}

 private:
  AuthResult<core::SecretString> grant_form() const override {
    // The claims carry Unix time, so the wall clock is used here, unlike the steady clock that
    // token() uses for its cache.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
    // The key id is optional in the file and is left out of the header when absent, not sent as an
    // empty value.
    if (key_id_) header["kid"] = *key_id_;
    // With now at 1000, iat is 1000 and exp is 4600. The "iss" claim is the client_email of the
    // key file.
    const Json claims = {{"iss", email_},
                         {"scope", kCloudPlatformScope},
                         {"aud", audience_},
                         {"iat", now},
                         {"exp", now + kAssertionLifetimeSecs}};
    // The signature covers these exact characters, so the same string must go into the form below.
    // Dumping the JSON a second time is best avoided.
    const std::string signing_input = base64url(header.dump()) + "." + base64url(claims.dump());
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return std::unexpected("cannot sign the token request");
    std::size_t length = 0;
    std::string signature;
    // OpenSSL signs in two steps. This first EVP_DigestSign call gets a null output buffer and
    // just reports the largest signature size in length.
    bool signed_ok =
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(signing_input.data()),
                       signing_input.size()) == 1;
    if (signed_ok) {
      signature.resize(length);
      signed_ok =
          EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                         reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
      // The second call stores the real size in length, which may be smaller than the first
      // estimate, so the string is cut to it before encoding.
      signature.resize(length);
    }
    // Freed before the result is tested, so the failure path does not leak the context.
    EVP_MD_CTX_free(context);
    if (!signed_ok) return std::unexpected("cannot sign the token request");
    // The grant type contains colons and is therefore encoded. The assertion consists of base64url
    // text and dots and can go in as it is.
    std::string form = "grant_type=" + encode_path_segment("urn:ietf:params:oauth:grant-type:jwt-bearer") +
                       "&assertion=" + signing_input + "." + base64url(signature);
    core::SecretString out(form);
    // The SecretString is made first, then the plain copy that held the assertion is overwritten.
    OPENSSL_cleanse(form.data(), form.size());
    return out;
  }

  std::string email_;
  std::optional<std::string> key_id_;
  Pkey key_;
  std::string audience_;
};

// Trades a long-lived refresh token for an access token, which is how the credentials of a
// signed-in user work. There is nothing to sign, so the form has the same content on each fetch.
class AuthorizedUserSource final : public GrantTokenSource {
 public:
  AuthorizedUserSource(std::string client_id, core::SecretString client_secret, core::SecretString refresh_token,
                       std::string token_uri, std::uint64_t timeout_secs, HostLookup lookup)
      : GrantTokenSource(std::move(token_uri), timeout_secs, std::move(lookup)),
        client_id_(std::move(client_id)),
        client_secret_(std::move(client_secret)),
        refresh_token_(std::move(refresh_token)) {}

 private:
  AuthResult<core::SecretString> grant_form() const override {
    // The values are encoded one by one, because a '&' or '=' inside a secret would otherwise be
    // read as a field boundary.
    std::string form = "grant_type=refresh_token&client_id=" + encode_path_segment(client_id_) +
                       "&client_secret=" + encode_path_segment(client_secret_.expose_secret()) +
                       "&refresh_token=" + encode_path_segment(refresh_token_.expose_secret());
    core::SecretString out(form);
    OPENSSL_cleanse(form.data(), form.size());
    return out;
  }

  std::string client_id_;
  core::SecretString client_secret_;
  core::SecretString refresh_token_;
};

AuthResult<CredentialFile> parse_credentials(std::string_view text) {
  auto parsed = json::from_text<CredentialFile>(text);
  if (!parsed) return std::unexpected(parsed.error().with_path());
  return std::move(*parsed);
}

// Builds a service account source from parsed credentials. The cheap field checks come first, then
// the endpoint rule, then the PEM parsing, so a bad key file fails here and not at the first token
// request.
AuthResult<std::shared_ptr<GoogleTokenSource>> service_account(CredentialFile file, std::uint64_t timeout_secs,
                                                               HostLookup lookup) {
  // Repeats a test from_credentials_file() has made already, because from_service_account_json()
  // comes here without looking at the type.
  if (file.type != "service_account") return std::unexpected("credentials are not a service account key");
  if (!file.client_email) return std::unexpected("missing field `client_email`");
  if (!file.private_key) return std::unexpected("missing field `private_key`");
  auto uri = checked_token_uri(file.token_uri);
  if (!uri) return std::unexpected(std::move(uri.error()));
  auto key = load_rsa_key(*file.private_key);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::make_shared<ServiceAccountSource>(std::move(*file.client_email), std::move(file.private_key_id),
                                                std::move(*key), std::move(*uri), timeout_secs, std::move(lookup));
}

// Reads, parses and dispatches on the type field. The types accepted are "service_account" and
// "authorized_user", and another or missing type is an error. Messages leave out the path, which
// application_default() puts in front.
AuthResult<std::shared_ptr<GoogleTokenSource>> from_credentials_file(const std::string& path,
                                                                     std::uint64_t timeout_secs, HostLookup lookup) {
  auto text = read_credentials_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto file = parse_credentials(text->expose_secret());
  if (!file) return std::unexpected(std::move(file.error()));
  if (file->type == "service_account") return service_account(std::move(*file), timeout_secs, std::move(lookup));
  if (file->type != "authorized_user") return std::unexpected("unsupported credentials type");
  if (!file->client_id || !file->client_secret || !file->refresh_token) {
    return std::unexpected("authorized_user credentials need client_id, client_secret and refresh_token");
  }
  auto uri = checked_token_uri(file->token_uri);
  if (!uri) return std::unexpected(std::move(uri.error()));
  return std::make_shared<AuthorizedUserSource>(std::move(*file->client_id), std::move(*file->client_secret),
                                                std::move(*file->refresh_token), std::move(*uri), timeout_secs,
                                                std::move(lookup));
}

}  // namespace

AuthResult<core::SecretString> read_credentials_file(const std::string& path) {
  std::error_code failed;
  // status() follows symbolic links, so a link to a regular file is accepted. Directories, pipes
  // and devices are refused before the open, as opening a pipe could block.
  const auto status = std::filesystem::status(path, failed);
  if (failed) return std::unexpected(failed.message());
  if (!std::filesystem::is_regular_file(status)) return std::unexpected("not a regular file");
  const auto size = std::filesystem::file_size(path, failed);
  if (failed) return std::unexpected(failed.message());
  // Tested before the buffer is allocated, so the size of the file cannot dictate the allocation.
  if (size > kMaxCredentialFileBytes) return std::unexpected("larger than 64 KiB");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open the file");
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // The file may have shrunk since its size was taken, so the text is cut to the bytes really
  // read. Bytes added in the meantime are not read.
  text.resize(static_cast<std::size_t>(in.gcount()));
  const bool utf8 = core::is_valid_utf8(text);
  // Invalid UTF-8 puts an empty view into the secret, and the check below then returns an error in
  // its place. Both outcomes pass the wipe of the plain buffer first.
  core::SecretString out(utf8 ? std::string_view(text) : std::string_view());
  OPENSSL_cleanse(text.data(), text.size());
  if (!utf8) return std::unexpected("stream did not contain valid UTF-8");
  return out;
}

// The cache behind token(), guarded by two locks. The async one is held across a whole fetch,
// including its suspensions, while the plain mutex covers short reads and writes of the cached
// values.
struct GoogleTokenSource::State {
  core::AsyncMutex refresh;  // one fetch at a time; waiters then find its token
  // Guards token and stale_at. It must not be held across a co_await, since that would block the
  // thread of other callers.
  std::mutex mutex;
  std::optional<core::SecretString> token;
  // The moment from which the token is no longer handed out, with the expiry margin already taken
  // off. The steady clock keeps it right when the system time is changed.
  std::chrono::steady_clock::time_point stale_at;
};

GoogleTokenSource::GoogleTokenSource() : state_(std::make_shared<State>()) {}

GoogleTokenSource::~GoogleTokenSource() = default;

// Gives a token that is still fresh, fetching one if needed. The source must stay alive until the
// awaited call ends, since the coroutine uses its members after suspending.
asio::awaitable<AuthResult<core::SecretString>> GoogleTokenSource::token() {
  // Returns a copy made under the lock, so another caller may replace the cached token while this
  // one is in use.
  const auto cached = [this]() -> std::optional<core::SecretString> {
    const std::lock_guard lock(state_->mutex);
    if (state_->token && std::chrono::steady_clock::now() < state_->stale_at) return state_->token;
    return std::nullopt;
  };
  if (auto held = cached()) co_return std::move(*held);
  auto guard = co_await state_->refresh.lock();
  // Looked up again because a caller that waited for the lock may find the token the previous
  // holder fetched. Without this, callers arriving together would fetch one after another.
  if (auto held = cached()) co_return std::move(*held);
  auto fetched = co_await fetch();
  // A failure is not cached: the error goes to this caller, and the next one in line tries the
  // fetch again.
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  {
    const std::lock_guard lock(state_->mutex);
    state_->token = fetched->token;
    // A lifetime of 3600 seconds is used for 3540. With 60 seconds or less the token is stale at
    // once, so this caller still gets it but the next call fetches again.
    state_->stale_at = std::chrono::steady_clock::now() + fetched->lifetime - kExpiryMargin;
  }
  co_return std::move(fetched->token);
}

AuthResult<std::shared_ptr<GoogleTokenSource>> GoogleTokenSource::from_service_account_json(std::string_view text,
                                                                                            std::uint64_t timeout_secs,
                                                                                            HostLookup lookup) {
  auto file = parse_credentials(text);
  if (!file) return std::unexpected(std::move(file.error()));
  return service_account(std::move(*file), timeout_secs, std::move(lookup));
}

// The first place that names credentials decides. If its file is broken, the error is returned and
// the later places are not tried, so a mistake does not silently switch to another identity. env
// is taken by reference and must outlive the awaited call.
asio::awaitable<AuthResult<std::shared_ptr<GoogleTokenSource>>> GoogleTokenSource::application_default(
    const EnvSource& env, std::uint64_t timeout_secs, HostLookup lookup) {
  if (auto named = env_chain(env, {"GOOGLE_APPLICATION_CREDENTIALS"})) {
    auto source = from_credentials_file(*named, timeout_secs, std::move(lookup));
    if (!source) co_return std::unexpected("GOOGLE_APPLICATION_CREDENTIALS: " + source.error());
    co_return source;
  }
  if (auto home = env_chain(env, {"HOME"})) {
    const std::string well_known = *home + "/.config/gcloud/application_default_credentials.json";
    std::error_code failed;
    // The error_code overload does not throw, and a path that cannot be examined counts as absent,
    // so the search goes on to the metadata server.
    if (std::filesystem::exists(well_known, failed)) {
      auto source = from_credentials_file(well_known, timeout_secs, std::move(lookup));
      if (!source) co_return std::unexpected(well_known + ": " + source.error());
      co_return source;
    }
  }
  const std::string none = "could not find default credentials";
  // Lets a machine that is known not to run on Google Cloud skip the metadata request and the wait
  // for its time-out.
  if (const auto skip = env_chain(env, {"NO_GCE_CHECK"}); skip && is_true(*skip)) {
    co_return std::unexpected(none);
  }
  auto url = metadata_token_url(env);
  if (!url) co_return std::unexpected(none + " (" + url.error() + ")");
  // The first token doubles as the check that a metadata server is there,
  // and stays cached for the first request.
  std::shared_ptr<GoogleTokenSource> source = std::make_shared<MetadataTokenSource>(std::move(*url));
  if (auto first = co_await source->token(); !first) co_return std::unexpected(none + " (" + first.error() + ")");
  co_return source;
}

}  // namespace zevrindb::ai
