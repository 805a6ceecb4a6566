#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zevrindb::web {

// One file of the built front-end, embedded in the program.
struct EmbeddedAsset {
  std::string_view path;          // "/index.html", "/assets/index-abc.js"
  std::string_view content_type;  // value for the Content-Type header
  std::string_view bytes;
  std::string_view gzip;    // the same bytes gzip-encoded, or empty
  std::string_view brotli;  // brotli-encoded, or empty
};

std::span<const EmbeddedAsset> embedded_assets() noexcept;

// Exact path lookup ("/" is not mapped here: callers decide the fallback page).
const EmbeddedAsset* find_asset(std::string_view path) noexcept;

}  // namespace zevrindb::web
