#include "embedded/frontend.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "lib/text.hpp"
#include "zevrindb/web/assets.hpp"

namespace zevrindb::server {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kMimeTypes = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
}};

Response not_found() { return Response::text(404, "Not found"); }

}  // namespace

std::optional<std::string_view> FrontendAssets::get(std::string_view relative_path) {
  std::string key(1, '/');
  key.append(relative_path);
  std::replace(key.begin(), key.end(), '\\', '/');
  const auto* asset = web::find_asset(key);
  if (asset == nullptr) return std::nullopt;
  return asset->bytes;
}

std::string_view mime_type_for(std::string_view path) {
  const auto last_segment = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = last_segment.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = ascii_lower(last_segment.substr(dot + 1));
  for (const auto& [extension, type] : kMimeTypes) {
    if (extension == ext) return type;
  }
  return "application/octet-stream";
}

Response serve_frontend(const Request& request) {
  std::string_view relative = request.path();
  while (relative.starts_with('/')) relative.remove_prefix(1);

  if (const auto file = FrontendAssets::get(relative)) {
    Response response = Response::empty(200);
    response.headers.set("content-type", std::string(mime_type_for(relative)));
    const char* cache = relative == "index.html" || relative.ends_with(".html") ? "no-cache"
                        : relative.find("assets/") != std::string_view::npos ? "max-age=31536000, immutable"
                                                                              : "max-age=3600";
    response.headers.set("cache-control", cache);
    response.body = std::string(*file);
    return response;
  }
  if (relative.starts_with("api/")) return not_found();
  const auto page = FrontendAssets::get("index.html");
  if (!page) return not_found();
  Response response = Response::empty(200);
  response.headers.set("content-type", "text/html; charset=utf-8");
  response.body = std::string(*page);
  return response;
}

}  // namespace zevrindb::server
