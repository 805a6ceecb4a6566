#pragma once

// Building a namespace's selected AI provider afresh from its saved settings
// and secrets, as the provider listing and the AI reload do.

#include <expected>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/error.hpp"
#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::sdk {

class ZevrinDb;

// What a rebuild came to, when no error ended it.
namespace ai_registry {
struct NotConfigured {};  // no provider selected, or no configuration for it
struct StoreLocked {};    // a secret could not be read: the registry is untouched
struct Registered {
  std::string provider;
};
struct Failed {
  std::string message;  // a refused base URL or a failed creation, as displayed
};
struct NoFactory {};  // the saved provider id has no factory
}  // namespace ai_registry
using AiRegistryOutcome = std::variant<ai_registry::NotConfigured, ai_registry::StoreLocked, ai_registry::Registered,
                                       ai_registry::Failed, ai_registry::NoFactory>;

namespace ai_registry {
// {"enabled": bool} plus the one key the outcome adds ("locked", "provider"
// or "error"), as the provider listing and the reload answer it.
void write_json(core::json::Writer& w, const AiRegistryOutcome& outcome);
}  // namespace ai_registry

// The engine's rebuild of the namespace's registry: the selected provider,
// wrapped in retries, as the only entry of a new registry installed with
// set_ai_registry_for. A rebuild that registers nothing empties the slot
// only with `clear_on_failure`; a locked secret store and errors leave it as
// it was. Errors: the settings or a secret could not be read (other than
// locked), or a stored header list does not decode.
boost::asio::awaitable<std::expected<AiRegistryOutcome, core::ZevrinDbError>> rebuild_ai_registry(
    ZevrinDb& engine, std::string storage_namespace, bool clear_on_failure);

}  // namespace zevrindb::sdk
