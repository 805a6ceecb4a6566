#include "zevrindb/web/assets.hpp"

namespace zevrindb::web {

const EmbeddedAsset* find_asset(std::string_view path) noexcept {
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace zevrindb::web
