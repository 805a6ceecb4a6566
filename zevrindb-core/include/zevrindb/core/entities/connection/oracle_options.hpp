#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

class AdvancedOptions;

// Which Oracle client connects. JSON: "auto", "thin", "thick".
enum class OracleDriverMode : std::uint8_t {
  Auto = 0,   // thick when the client library is there, else thin
  Thin = 1,   // the native wire client
  Thick = 2,  // the Oracle client library; fails without it
};

// How the privileged-access proxy's certificate is checked. JSON: "none",
// "self-signed", "ca-file".
enum class ProxyTlsVerify : std::uint8_t { None = 0, SelfSigned = 1, CaFile = 2 };

std::string_view wire_form(OracleDriverMode mode) noexcept;
std::string_view wire_form(ProxyTlsVerify mode) noexcept;
// "Auto", "Thin", "Thick": what logs show.
std::string_view debug_name(OracleDriverMode mode) noexcept;
// "None", or "Some(Thin)".
std::string debug_text(std::optional<OracleDriverMode> mode);

void write_json(json::Writer& w, OracleDriverMode mode);
void read_json(json::Reader& r, OracleDriverMode& mode);
void write_json(json::Writer& w, ProxyTlsVerify mode);
void read_json(json::Reader& r, ProxyTlsVerify& mode);

// Oracle connection options, the payload of AdvancedOptions' "oracle"
// variant. The record applies no checks of its own.
struct OracleAdvancedOptions {
  std::optional<bool> load_balance;  // thick mode, several hosts, built connect string only
  std::optional<std::uint32_t> connect_timeout_secs;
  // Thick mode's connect string instead of the built one. Never persisted:
  // redacted_for_persistence drops it.
  std::optional<std::string> connection_string_override;
  std::optional<OracleDriverMode> driver_mode;  // absent counts as Auto
  std::optional<bool> use_proxy_auth;           // true forces thin mode
  std::optional<ProxyTlsVerify> proxy_tls_verify;
  std::optional<std::string> proxy_tls_ca_path;  // for CaFile

  friend bool operator==(const OracleAdvancedOptions&, const OracleAdvancedOptions&) = default;
};

// The client a connection ends up with.
enum class OracleClientMode : std::uint8_t {
  Thin,
  Thick,
  ThickUnavailable,  // thick was asked for and the client library is missing
};

// Proxy sign-in forces thin; otherwise driver_mode decides, and an absent
// mode, absent options or options of another database count as Auto.
OracleClientMode resolve_oracle_client_mode(const std::optional<AdvancedOptions>& options,
                                            bool client_library_available);

}  // namespace zevrindb::core
