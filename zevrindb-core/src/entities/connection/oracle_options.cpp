#include "zevrindb/core/entities/connection/oracle_options.hpp"

#include <fmt/format.h>

#include "entities/connection/option_enum.hpp"
#include "zevrindb/core/entities/connection/advanced_options.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kDriverModes = json::enum_spellings<OracleDriverMode>("OracleDriverMode", "auto", "thin", "thick");
constexpr auto kProxyTlsVerify =
    json::enum_spellings<ProxyTlsVerify>("ProxyTlsVerify", "none", "self-signed", "ca-file");

}  // namespace

std::string_view wire_form(OracleDriverMode mode) noexcept { return kDriverModes[mode]; }
std::string_view wire_form(ProxyTlsVerify mode) noexcept { return kProxyTlsVerify[mode]; }

std::string_view debug_name(OracleDriverMode mode) noexcept {
  switch (mode) {
    case OracleDriverMode::Auto:
      return "Auto";
    case OracleDriverMode::Thin:
      return "Thin";
    case OracleDriverMode::Thick:
      return "Thick";
  }
  return "Auto";
}

std::string debug_text(std::optional<OracleDriverMode> mode) {
  return mode ? fmt::format("Some({})", debug_name(*mode)) : std::string("None");
}

void write_json(json::Writer& w, OracleDriverMode mode) { json::write_enum(w, mode, kDriverModes); }
void read_json(json::Reader& r, OracleDriverMode& mode) { connection_detail::read_option_enum(r, mode, kDriverModes); }
void write_json(json::Writer& w, ProxyTlsVerify mode) { json::write_enum(w, mode, kProxyTlsVerify); }
void read_json(json::Reader& r, ProxyTlsVerify& mode) { connection_detail::read_option_enum(r, mode, kProxyTlsVerify); }

OracleClientMode resolve_oracle_client_mode(const std::optional<AdvancedOptions>& options,
                                            bool client_library_available) {
  const OracleAdvancedOptions* oracle = options ? options->get_if<OracleAdvancedOptions>() : nullptr;
  // The proxy injects the credentials into the wire client's sign-in.
  if (oracle != nullptr && oracle->use_proxy_auth.value_or(false)) return OracleClientMode::Thin;
  const OracleDriverMode mode =
      oracle != nullptr ? oracle->driver_mode.value_or(OracleDriverMode::Auto) : OracleDriverMode::Auto;
  switch (mode) {
    case OracleDriverMode::Thin:
      return OracleClientMode::Thin;
    case OracleDriverMode::Thick:
      return client_library_available ? OracleClientMode::Thick : OracleClientMode::ThickUnavailable;
    case OracleDriverMode::Auto:
      break;
  }
  return client_library_available ? OracleClientMode::Thick : OracleClientMode::Thin;
}

}  // namespace zevrindb::core
