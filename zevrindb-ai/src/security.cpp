#include "zevrindb/ai/security.hpp"

#include <algorithm>

#include "zevrindb/ai/factory.hpp"

namespace zevrindb::ai {

bool is_supported_provider_id(std::string_view id) {
  if (id.empty()) return false;
  const auto supported = default_factory().supported_providers();
  return std::ranges::any_of(supported, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace zevrindb::ai
