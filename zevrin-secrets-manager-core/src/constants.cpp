/*
 * Supplies the deployment's region hosts, server public keys and client id label. Each getter goes
 * through current_deployment_values, which prefers an override and otherwise copies the built-in
 * set, and then shapes the result as a map or a single value. Nothing is kept between calls, so a
 * change of override shows at the next call.
 */
#include "zevrin_secrets_manager_core/constants.hpp"

#include "deployment.hpp"

namespace zevrin_secrets_manager_core::constants {
namespace {

// The deployment's real hosts, keys and label are supplied separately; until
// then these placeholders hold their place and form. The hosts lie under
// ".invalid", which never resolves, and the keys are valid points whose private
// halves were thrown away.
const DeploymentValues kPlaceholders{
    {
        "us.zsm-placeholder.invalid",
        "eu.zsm-placeholder.invalid",
        "au.zsm-placeholder.invalid",
        "gov.zsm-placeholder.invalid",
        "jp.zsm-placeholder.invalid",
        "ca.zsm-placeholder.invalid",
    },
    {
        "BOfgtq0_zXmKvCGssttmF7qCOhxkEXGkSepvCjpIq6bepyhJ_6LnrIkyITno2gK8BXUDWiXHHqbyj9ot9haTKEk",
        "BIEUErUnkWLzEmXSLZ9NJXTlHwh9v48DUDYmpYl6bv1JIbGztD2JlxiV6PeQs5Q1TFci041lVMjX8i-1YfMWAQQ",
        "BFaEDceaxfGaMjw5GpsGe-Ia7LNsyzAJfNsgeX9yhQDSnotoZNyXh6GkohLDGjxHsgi3tvF_WM-bTDEMQR28mRI",
        "BCV9pog4tVcNV1KBxfyJOEeIzsIEJLrWurG289OMQm0Ld5Vc9p1kcOyiVYJqTs475HFCIDsq9mlXqJrFdEHactQ",
        "BML4hTHYrY3ZY1K-tXaZD5BQDt_W9Gkn8azBoHKVzgHSZepXjWbCriPHgTVmHq_ha7kc4oZqACFY_CCwlsSbLmk",
        "BCR8q9-gVPh2RgoVEASwTb6ZdKO8Q487IZtsET-z1IcB6CV3u0ybb-mIpivAK4rWTfXDBWWbYFezt_3r6KpeyrU",
        "BG0P2dqCzw1I89x_VJK33qxw8bxgPKa95msLOcRj_mu6RHp2T8I_vfWsiWzUU1JRYXx_f5h0dWlzanmFBaSE2XY",
        "BApWF_iJ_6vcKB9wmGGGZbTrIbuR0hVrUHiim54dqjvMciCpEwgvvs2hxozOrcDbFaFDRMfErWkePlPIwf_5Rp0",
        "BLvo_LRKLXpjOXg_27s-jfXxNtl3BJw3ghstVq1YWhfS-J1c5tOS9RiWALuGaP76zU-I5LcH8XlkGi4sDObirAE",
        "BJOlWcPNSfm9nqsUzBdEiJeyBdBVnUPSQj3aDMMGrMBS_aHMHjlCgdfqrG1_GWngHSR3nE7af_PpsWdCEHSUjAM",
        "BKfHXFoolpSPLlIsgnUv_ycQjup9RgFHrL9JMD1l132jmUd0KdTYJCoDOGSw-Ju4NzE-GGxjm7r7ghMarQ1yMjs",
        "BH0SvO9C5KZTYP9j4MJ8HgFC5ug4nLDPI9j-ODLXP30nl9-7tZQGC2QFf5IVSx4n__V2m2W2mMgdDZm4jihE6HQ",
    },
    "ZSM_PLACEHOLDER_CLIENT_ID_LABEL_",
};

}  // namespace

const DeploymentValues& built_in_deployment_values() { return kPlaceholders; }

namespace detail {

// Two things lead to the built-in values: no override is installed, or the override returns
// nothing. An override that does return something replaces the whole set, not single members.
DeploymentValues current_deployment_values() {
  if (deployment_override != nullptr) {
    if (auto replaced = deployment_override()) return std::move(*replaced);
  }
  return kPlaceholders;
}

}  // namespace detail

std::map<std::string, std::string> get_zevrin_servers() {
  const auto values = detail::current_deployment_values();
  std::map<std::string, std::string> servers;
  // Codes and hosts are paired by position, so region_hosts must follow the order of kRegionCodes.
  for (std::size_t i = 0; i < kRegionCodes.size(); ++i) servers.emplace(kRegionCodes[i], values.region_hosts[i]);
  return servers;
}

namespace {

// Highest identifier in the key table. With key_slot it needs 12 entries in server_keys: id 7
// gives slot 0, id 8 slot 1 and id 18 slot 11. Raising it calls for one more key per added id.
constexpr int kLastKeyId = 18;

// "1" to "7" share the first key, "8" has the second, "9" to "18" one each.
std::size_t key_slot(int id) { return id <= 7 ? 0 : static_cast<std::size_t>(id - 7); }

}  // namespace

std::map<std::string, std::string> get_zevrin_public_keys() {
  const auto values = detail::current_deployment_values();
  std::map<std::string, std::string> keys;
  for (int id = 1; id <= kLastKeyId; ++id) keys.emplace(std::to_string(id), values.server_keys[key_slot(id)]);
  return keys;
}

// Checks the identifier by arithmetic instead of building the whole map, and must accept exactly
// the ids that get_zevrin_public_keys lists.
std::optional<std::string> zevrin_public_key(std::string_view key_id) {
  // The table's identifiers are "1" to "18", written without leading zeros.
  int id = 0;
  // The limit of two characters also keeps the sum below from overflowing. Refusing a leading zero
  // matters because "07" would otherwise count as 7, although the map has no such entry.
  if (key_id.empty() || key_id.size() > 2 || key_id.front() == '0') return std::nullopt;
  for (const char c : key_id) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + (c - '0');
  }
  // "18" gives 1 * 10 + 8 = 18 and passes, while "19" is refused here, before key_slot could index
  // past the last key.
  if (id < 1 || id > kLastKeyId) return std::nullopt;
  return detail::current_deployment_values().server_keys[key_slot(id)];
}

std::string client_id_label() { return detail::current_deployment_values().client_id_label; }

}  // namespace zevrin_secrets_manager_core::constants
