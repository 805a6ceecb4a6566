#pragma once

#include <optional>
#include <string_view>

#include "zevrindb/server/http.hpp"

namespace zevrindb::server {

// The front-end build embedded in the program.
struct FrontendAssets {
  // The bytes of the file at `relative_path` ("index.html",
  // "assets/index-x.js"); backslashes count as slashes; exact and case-sensitive.
  static std::optional<std::string_view> get(std::string_view relative_path);
};

// The MIME type of a path by its extension, without parameters;
// "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

// Whether an Accept-Encoding value lets the answer use `coding` (lower case):
// named, or covered by "*", and not with q=0.
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// The front-end fallback: the embedded file named by the path, else the
// application page, except under "/api/", which answers 404.
Response serve_frontend(const Request& request);

}  // namespace zevrindb::server
