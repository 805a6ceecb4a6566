#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zevrin_secrets_manager_core/bytes.hpp"

namespace zevrin_secrets_manager_core::dto {

// JSON whose texts and containers are wiped when released, because decrypted
// record data holds passwords. Objects keep their member order.
using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecretString, bool, std::int64_t,
                                        std::uint64_t, double, CleansingAllocator>;
// The members of a JSON object by name (their order is not kept).
using SecretJsonMap =
    std::map<SecretString, SecretJson, std::less<>, CleansingAllocator<std::pair<const SecretString, SecretJson>>>;

}  // namespace zevrin_secrets_manager_core::dto
