// Building a client: store, token, server key, binding and HTTP client.

#include <cstdlib>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/text.hpp"
#include "log.hpp"
#include "utils/utf8.hpp"
#include "zevrin_secrets_manager_core/constants.hpp"
#include "zevrin_secrets_manager_core/core/core.hpp"
#include "zevrin_secrets_manager_core/crypto.hpp"
#include "zevrin_secrets_manager_core/utils.hpp"
#include "zevrindb/base/settings.hpp"

namespace zevrin_secrets_manager_core::core {
namespace {

using storage::ConfigKeys;

// Log target shared by the functions of this part of the client.
constexpr std::string_view kTarget = "zevrin_secrets_manager_core::core::core";

ZSMRError creation_error(std::string message) {
  return {ZSMRErrorKind::SecretManagerCreationError, std::move(message)};
}

// "{context}{display of the cause}", the form of every construction failure.
ZSMRError creation_error(std::string_view context, const ZSMRError& cause) {
  return creation_error(fmt::format("{}{}", context, cause.display()));
}

// A variable that is set and valid UTF-8; anything else counts as unset.
std::optional<std::string> environment_text(zevrindb::base::Setting setting) {
  // Text that is not valid UTF-8 is treated like an unset variable, so the caller moves on to its
  // next source instead of failing.
  const char* value = zevrindb::base::raw(setting);
  if (value == nullptr || utils::utf8_error(value)) return std::nullopt;
  return std::string(value);
}

std::string_view view(const SecretString& text) { return {text.data(), text.size()}; }

// The two halves of a token: the secret, which wipes its own storage, and the host to talk to.
struct TokenParts {
  SecretString secret;
  std::string host;
};

// "REGION:secret" (pieces after a second colon dropped) or a bare secret that
// needs `hostname`.
std::expected<TokenParts, ZSMRError> split_token(const SecretString& token,
                                                 const std::optional<std::string>& hostname) {
  // The trimmed text serves for finding the colon and cutting the pieces; a bare secret is passed
  // on as it was given.
  const std::string_view trimmed = trim_unicode(view(token));
  const std::size_t colon = trimmed.find(':');
  TokenParts parts;
  if (colon == std::string_view::npos) {
    if (!hostname || hostname->empty()) {
      return std::unexpected(creation_error("The hostname must be present in the token or provided as a parameter"));
    }
    parts.secret = token;
    parts.host = *hostname;
  } else {
    const std::string_view region = trimmed.substr(0, colon);
    const std::string_view rest = trimmed.substr(colon + 1);
    const auto servers = constants::get_zevrin_servers();
    const auto found = servers.find(ascii_upper(region));
    // The region is looked up in upper case, so "us" and "US" are the same. A prefix the table
    // lacks is taken as the host name itself: "my.host:abc" gives host "my.host" and secret "abc".
    parts.host = found != servers.end() ? found->second : std::string(region);
    // Without a second colon, find returns npos and the whole rest is taken; "US:abc:def" gives
    // "abc".
    parts.secret = SecretString(rest.substr(0, rest.find(':')));
  }
  // A token with nothing after the colon, such as "US:", falls back to the full text as its
  // secret.
  if (parts.secret.empty()) parts.secret = token;
  return parts;
}

}  // namespace

// The client id is the base64 text of an HMAC-SHA-512 keyed with the decoded secret over the
// deployment's label. The 64-byte digest gives 88 characters. The same secret and label give the
// same id again, which is how create recognises a token it has already seen; changing the label
// would make every stored id mismatch.
std::string client_id_of(ByteView secret) {
  const std::string label = constants::client_id_label();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha512(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(label.data()), label.size(), digest, &length);
  return utils::bytes_to_base64(ByteView(digest, length));
}

ClientOptions ClientOptions::new_client_options(storage::KvStoreType config) {
  ClientOptions options;
  options.config = std::move(config);
  return options;
}

// Looks for the one-time secret in a fixed order: the client's own token, then ZSM_TOKEN, then the
// stored client key. An empty result means that none was found and is no error here; create turns
// it into one.
std::expected<SecretString, ZSMRError> SecretsManager::load_secret_key() const {
  auto logger = target_logger(kTarget);
  if (!token.empty()) {
    logger->info("Secret key found in SecretsManager token");
    return token;
  }
  if (auto value = environment_text("ZSM_TOKEN"); value && !value->empty()) {
    // `trimmed` and `rest` are views into `value`, so the secret has to be copied out before the
    // wipe below.
    const std::string_view trimmed = trim_unicode(*value);
    SecretString secret;
    if (const std::size_t colon = trimmed.find(':'); colon != std::string_view::npos) {
      const std::string_view rest = trimmed.substr(colon + 1);
      // Only the secret is wanted here: "US:abc" gives "abc" and the region is ignored.
      secret = SecretString(rest.substr(0, rest.find(':')));
    } else {
      secret = SecretString(*value);
    }
    secure_wipe(value->data(), value->size());
    // A variable such as "US:" leaves the secret empty, and the search goes on to the stored key.
    if (!secret.empty()) {
      logger->info("Secret key found in environment variable");
      return secret;
    }
  }
  auto stored = config.get(ConfigKeys::KeyClientKey);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return SecretString();
  logger->info("Secret key found in configuration file");
  // The store returns a plain string, so its content is copied into the wiping type and the
  // original is cleared.
  SecretString secret(**stored);
  secure_wipe(stored->value().data(), stored->value().size());
  return secret;
}

// Builds a client in an order that matters: store and token first, then certificate checking, the
// values written to the store, the server key id, the binding, and last the HTTP client. Later
// steps read back what earlier ones stored. A failure returns at once, and values already written
// to the store stay there.
std::expected<SecretsManager, ZSMRError> SecretsManager::create(ClientOptions options) {
  auto logger = target_logger(kTarget);
  SecretsManager client;
  client.config = std::move(options.config);

  // Store and token.
  if (client.config.is_none()) {
    if (auto text = environment_text("ZSM_CONFIG")) {
      auto store = storage::InMemoryKeyValueStorage::create(*text);
      // Wiped before the result is checked, so the configuration text is cleared on failure as
      // well.
      secure_wipe(text->data(), text->size());
      if (!store) return std::unexpected(creation_error("Error creating InMemoryKeyValueStorage: ", store.error()));
      client.config = std::move(*store);
    }
  } else if (!options.token.empty()) {
    auto parts = split_token(options.token, options.hostname);
    if (!parts) return std::unexpected(parts.error());
    client.token = std::move(parts->secret);
    client.hostname = std::move(parts->host);
  }
  client.cache = std::move(options.cache);

  client.verify_ssl_certs = !options.skip_verify.value_or(false);
  // The variable outranks the option in both directions: "false" switches checking back on even
  // when skip_verify was set. The match is exact, so "TRUE" or an empty text is an error, while
  // invalid UTF-8 counts as unset.
  if (const char* raw = zevrindb::base::raw("ZSM_SKIP_VERIFY"); raw != nullptr && !utils::utf8_error(raw)) {
    const std::string_view text(raw);
    if (text == "true") {
      client.verify_ssl_certs = false;
    } else if (text == "false") {
      client.verify_ssl_certs = true;
    } else {
      return std::unexpected(creation_error(
          "Error parsing ZSM_SKIP_VERIFY to a boolean value: provided string was not `true` or `false`"));
    }
  }

  // Reached without a store only when the caller passed none and ZSM_CONFIG is unset, so the file
  // store is the last resort.
  if (client.config.is_none()) client.config = storage::FileKeyValueStorage();
  auto& config = client.config;

  if (!client.token.empty()) {
    // The secret is stored because the first fetch needs it to open the application key;
    // set_app_key_if_absent deletes it afterwards.
    if (auto set = config.set(ConfigKeys::KeyClientKey, std::string(view(client.token))); !set) {
      return std::unexpected(creation_error("Error setting client key in config: ", set.error()));
    }
  }
  if (!client.hostname.empty()) {
    if (auto set = config.set(ConfigKeys::KeyHostname, client.hostname); !set) {
      return std::unexpected(creation_error("Error setting hostname in config: ", set.error()));
    }
  }
  logger->info("Initializing SecretsManager and values are set");

  // Server key: a stored id the table lacks is replaced by the default.
  auto key_id = config.get(ConfigKeys::KeyServerPublicKeyId);
  if (!key_id)
    return std::unexpected(creation_error("Failed to retrieve the server public key id from config: ", key_id.error()));
  const std::string default_id(constants::kDefaultServerPublicKeyId);
  bool reset_key_id = false;
  if (!*key_id) {
    logger->debug("Setting public key id to the default: {}", default_id);
    reset_key_id = true;
  } else if (!constants::get_zevrin_public_keys().contains(**key_id)) {
    logger->debug("Public key id {} does not exists, set to default : {}", **key_id, default_id);
    reset_key_id = true;
  }
  if (reset_key_id) {
    if (auto set = config.set(ConfigKeys::KeyServerPublicKeyId, default_id); !set) {
      return std::unexpected(creation_error("Error setting server public key id in config: ", set.error()));
    }
  }

  // Switching verification off stays visible in the log whenever it happens.
  if (!client.verify_ssl_certs) {
    logger->warn(
        "WARNING: Running without SSL cert verification. Set verify_ssl_certs to true or 'ZSM_SKIP_VERIFY=false' to "
        "enable verification.");
  }

  // Bind, or recognise the existing binding.
  auto stored_id = config.get(ConfigKeys::KeyClientId);
  if (!stored_id) return std::unexpected(creation_error("Error getting client id from config: ", stored_id.error()));
  // Binding is skipped in two cases: a client id is stored and no token was given, or the token
  // matches that id and an application key is stored. A missing or empty id leads to binding.
  bool bind = true;
  if (*stored_id && !(*stored_id)->empty()) {
    if (client.token.empty()) {
      bind = false;
    } else {
      auto secret = utils::url_safe_str_to_bytes(view(client.token));
      if (!secret) return std::unexpected(creation_error("Error parsing client key to bytes: ", secret.error()));
      // The id is derived again from the token and compared, since the store holds the id and not
      // necessarily the old secret. A different token is refused rather than allowed to replace an
      // existing binding.
      if (client_id_of(*secret) != **stored_id) {
        return std::unexpected(creation_error(fmt::format(
            "The provided token does not match the client id and is initiated with a different token - client ID: {}",
            **stored_id)));
      }
      auto app_key = config.get(ConfigKeys::KeyAppKey);
      if (!app_key) return std::unexpected(creation_error("Error getting app key from config: ", app_key.error()));
      // The id matches but no application key ever arrived, so an earlier binding was not
      // completed; `bind` stays true and it starts over.
      if (!*app_key) {
        logger->warn("the storage is already initiated but not bound");
      } else {
        logger->warn("the storage is already initiated with the same token");
        bind = false;
      }
    }
  }

  if (bind) {
    auto secret_text = client.load_secret_key();
    if (!secret_text) return std::unexpected(creation_error("Error loading secret key: ", secret_text.error()));
    if (secret_text->empty()) {
      return std::unexpected(creation_error("Failed to load existing secret key and cannot locate One time password"));
    }
    auto secret = utils::url_safe_str_to_bytes(view(*secret_text));
    if (!secret) return std::unexpected(creation_error("Error parsing existing secret key to bytes: ", secret.error()));
    const std::string client_id = client_id_of(*secret);

    // The old identity goes first, so that a new client id is not left beside a private key made
    // for another binding.
    if (auto removed = config.delete_key(ConfigKeys::KeyClientId); !removed) {
      return std::unexpected(creation_error("Error deleting client id: ", removed.error()));
    }
    if (auto removed = config.delete_key(ConfigKeys::KeyPrivateKey); !removed) {
      return std::unexpected(creation_error("Error deleting private key: ", removed.error()));
    }
    auto remaining_id = config.get(ConfigKeys::KeyClientId);
    if (!remaining_id)
      return std::unexpected(creation_error("Error getting client id from config: ", remaining_id.error()));
    // The application key is dropped only once the client id reads back as absent, which shows
    // that the deletion took effect.
    if (!*remaining_id) {
      if (auto removed = config.delete_key(ConfigKeys::KeyAppKey); !removed) {
        return std::unexpected(creation_error("Error deleting app key: ", removed.error()));
      }
    }
    if (auto set = config.set(ConfigKeys::KeyClientId, client_id); !set) {
      return std::unexpected(creation_error("Error setting client id in config: ", set.error()));
    }
    auto private_key = config.get(ConfigKeys::KeyPrivateKey);
    if (!private_key)
      return std::unexpected(creation_error("Error getting private key from config: ", private_key.error()));
    // Read back after the deletion: a new key is generated only if the store really has none, or
    // an empty one.
    if (!*private_key || (*private_key)->empty()) {
      auto der = crypto::CryptoUtils::generate_private_key_der();
      if (!der) return std::unexpected(der.error());
      std::string text = utils::bytes_to_base64(*der);
      // The outcome is kept rather than returned directly, so that the encoded private key is
      // wiped on both paths.
      auto set = config.set(ConfigKeys::KeyPrivateKey, text);
      secure_wipe(text.data(), text.size());
      if (!set) return std::unexpected(creation_error("Error setting private key: ", set.error()));
    }
  } else {
    logger->debug("Already bound to the token");
    // Only a failed read matters. An absent client key is normal here, since completing a binding
    // deletes it.
    if (auto client_key = config.get(ConfigKeys::KeyClientKey); !client_key) {
      return std::unexpected(creation_error("Error getting client key from config: ", client_key.error()));
    }
  }

  // Comes after verify_ssl_certs has its final value. The proxy address is moved into the client
  // only afterwards, because this call still needs it.
  auto http = HttpClient::build(options.proxy_url, client.verify_ssl_certs);
  if (!http) return std::unexpected(http.error());
  client.http_client = std::move(*http);
  client.proxy_url = std::move(options.proxy_url);
  client.custom_sender = std::move(options.custom_sender);
  return client;
}

}  // namespace zevrin_secrets_manager_core::core
