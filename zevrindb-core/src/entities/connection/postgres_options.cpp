#include "zevrindb/core/entities/connection/postgres_options.hpp"

#include "entities/connection/option_enum.hpp"

namespace zevrindb::core {

namespace {

constexpr auto kTargetSessionAttrs = json::enum_spellings<TargetSessionAttrs>(
    "TargetSessionAttrs", "any", "read-write", "read-only", "primary", "standby", "prefer-standby");
constexpr auto kLoadBalanceHosts = json::enum_spellings<LoadBalanceHosts>("LoadBalanceHosts", "disable", "random");

}  // namespace

std::string_view wire_form(TargetSessionAttrs value) noexcept { return kTargetSessionAttrs[value]; }
std::string_view wire_form(LoadBalanceHosts value) noexcept { return kLoadBalanceHosts[value]; }

void write_json(json::Writer& w, TargetSessionAttrs value) { json::write_enum(w, value, kTargetSessionAttrs); }
void read_json(json::Reader& r, TargetSessionAttrs& value) {
  connection_detail::read_option_enum(r, value, kTargetSessionAttrs);
}
void write_json(json::Writer& w, LoadBalanceHosts value) { json::write_enum(w, value, kLoadBalanceHosts); }
void read_json(json::Reader& r, LoadBalanceHosts& value) {
  connection_detail::read_option_enum(r, value, kLoadBalanceHosts);
}

}  // namespace zevrindb::core
