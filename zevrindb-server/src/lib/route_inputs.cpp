#include "route_inputs.hpp"

#include <boost/url/pct_string_view.hpp>

#include "query_string.hpp"
#include "text.hpp"
#include "zevrindb/core/json/value.hpp"

namespace zevrindb::server {
namespace {

std::expected<std::string, Rejection> decode_capture(std::string_view name, std::string_view raw) {
  auto encoded = boost::urls::make_pct_string_view(raw);
  std::string decoded;
  if (encoded) decoded = encoded->decode();
  if (!encoded || !is_valid_utf8(decoded)) {
    return std::unexpected(Rejection{
        400, "Invalid URL: path parameter `" + std::string(name) + "` is not valid UTF-8 after percent-decoding"});
  }
  return decoded;
}

Rejection too_large(std::uint64_t size, std::size_t limit) {
  return {413, "Request body too large: " + std::to_string(size) + " bytes, the limit is " + std::to_string(limit) +
                   " bytes"};
}

const Rejection kUnreadableBody{400, "Failed to read the request body"};

}  // namespace

Response Rejection::response() const { return Response::text(status, text); }

Rejection json_body_rejection(std::string_view text, const core::json::JsonError& error) {
  if (auto syntax = core::json::parse(text); !syntax) {
    return {400, "Failed to parse the request body as JSON: " + syntax.error().message};
  }
  return {422, "Failed to deserialize the JSON body into the target type: " + error.with_path()};
}

Rejection query_rejection(const std::string& why) { return {400, "Failed to deserialize query string: " + why}; }

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const auto essence = ascii_lower(trim_ascii_space(content_type->substr(0, content_type->find(';'))));
  const auto slash = essence.find('/');
  if (slash == std::string::npos) return false;
  const std::string_view type = std::string_view(essence).substr(0, slash);
  const std::string_view subtype = std::string_view(essence).substr(slash + 1);
  return type == "application" && (subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json")));
}

boost::asio::awaitable<std::expected<void, Rejection>> read_json_text(Request& request) {
  if (!is_json_content_type(request.headers.get("content-type"))) {
    co_return std::unexpected(Rejection{415, "Expected request with `Content-Type: application/json`"});
  }
  if (auto read = co_await request.read_body(kJsonBodyLimit); !read) {
    co_return std::unexpected(read.error() == BodyError::TooLarge ? too_large(request.body_size(), kJsonBodyLimit)
                                                                  : kUnreadableBody);
  }
  co_return std::expected<void, Rejection>{};
}

boost::asio::awaitable<std::expected<bool, Rejection>> read_bounded_body(Request& request, std::size_t limit) {
  if (auto read = co_await request.read_body(limit); !read) {
    if (read.error() != BodyError::TooLarge) co_return std::unexpected(kUnreadableBody);
    co_return true;
  }
  co_return false;
}

std::expected<QueryMap, std::string> read_query(QueryOf<QueryMap>, std::optional<std::string_view> query) {
  return read_query_map(query);
}

std::expected<core::RowQueryOptions, std::string> read_query(QueryOf<core::RowQueryOptions>,
                                                             std::optional<std::string_view> query) {
  auto options = core::RowQueryOptions::from_query_string(query.value_or(""));
  if (!options) return std::unexpected(options.error().with_path());
  return std::move(*options);
}

std::expected<RouteInput, Rejection> decode_captures(std::span<const std::string> capture_names,
                                                     std::span<const std::string_view> raw_captures) {
  RouteInput input;
  for (std::size_t i = 0; i < raw_captures.size(); ++i) {
    auto decoded = decode_capture(capture_names[i], raw_captures[i]);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    input.captures.push_back(std::move(*decoded));
  }
  return input;
}

RouteHandler RouteHandler::reading_first(RouteHandler reader, RouteHandler handler) {
  const std::type_info* input = reader.input_;
  return RouteHandler(input,
                      [reader = std::move(reader), handler = std::move(handler)](Request& request)
                          -> boost::asio::awaitable<std::expected<std::unique_ptr<BoundCall>, Rejection>> {
                        if (auto read = co_await reader.read(request); !read)
                          co_return std::unexpected(std::move(read.error()));
                        co_return co_await handler.read(request);
                      });
}

}  // namespace zevrindb::server
