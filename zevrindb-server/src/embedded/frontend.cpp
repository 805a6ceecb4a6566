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
    {"html", "text/html"},        {"htm", "text/html"},         {"js", "text/javascript"},
    {"mjs", "text/javascript"},   {"css", "text/css"},          {"svg", "image/svg+xml"},
    {"png", "image/png"},         {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},         {"webp", "image/webp"},       {"ico", "image/x-icon"},
    {"json", "application/json"}, {"map", "application/json"},  {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},        {"wasm", "application/wasm"}, {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},          {"otf", "font/otf"},
}};

Response not_found() { return Response::text(404, "Not found"); }

const web::EmbeddedAsset* find(std::string_view relative_path) {
  std::string key(1, '/');
  key.append(relative_path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return web::find_asset(key);
}

}  // namespace

bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
  bool any = false;
  while (!accept_encoding.empty()) {
    const auto comma = accept_encoding.find(',');
    std::string_view item = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view() : accept_encoding.substr(comma + 1);
    const auto semicolon = item.find(';');
    const std::string name = ascii_lower(trim_ascii_space(item.substr(0, semicolon)));
    // "q=0" (in any of its spellings) refuses the coding.
    bool refused = false;
    if (semicolon != std::string_view::npos) {
      std::string_view params = trim_ascii_space(item.substr(semicolon + 1));
      if (params.size() >= 2 && (params[0] == 'q' || params[0] == 'Q') && params[1] == '=') {
        params = trim_ascii_space(params.substr(2));
        refused = !params.empty() && params.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (name == coding) return !refused;
    if (name == "*") any = !refused;
  }
  return any;
}

std::optional<std::string_view> FrontendAssets::get(std::string_view relative_path) {
  const auto* asset = find(relative_path);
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

// The asset's bytes in the best encoding the request accepts and the build
// compressed it in (brotli, then gzip), named in the answer's headers.
void set_body(Response& response, const Request& request, const web::EmbeddedAsset& asset) {
  const std::string_view accepted = request.headers.get("accept-encoding").value_or("");
  response.headers.set("vary", "accept-encoding");
  if (!asset.brotli.empty() && accepts_encoding(accepted, "br")) {
    response.headers.set("content-encoding", "br");
    response.body = std::string(asset.brotli);
  } else if (!asset.gzip.empty() && accepts_encoding(accepted, "gzip")) {
    response.headers.set("content-encoding", "gzip");
    response.body = std::string(asset.gzip);
  } else {
    response.body = std::string(asset.bytes);
  }
}

Response serve_frontend(const Request& request) {
  std::string_view relative = request.path();
  while (relative.starts_with('/')) relative.remove_prefix(1);

  if (const auto* asset = find(relative)) {
    Response response = Response::empty(200);
    response.headers.set("content-type", std::string(mime_type_for(relative)));
    const char* cache = relative == "index.html" || relative.ends_with(".html") ? "no-cache"
                        : relative.find("assets/") != std::string_view::npos    ? "max-age=31536000, immutable"
                                                                                : "max-age=3600";
    response.headers.set("cache-control", cache);
    set_body(response, request, *asset);
    return response;
  }
  if (relative.starts_with("api/")) return not_found();
  const auto* page = find("index.html");
  if (page == nullptr) return not_found();
  Response response = Response::empty(200);
  response.headers.set("content-type", "text/html; charset=utf-8");
  set_body(response, request, *page);
  return response;
}

}  // namespace zevrindb::server
