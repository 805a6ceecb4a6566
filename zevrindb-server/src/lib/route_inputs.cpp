#include "route_inputs.hpp"

#include <algorithm>
#include <cctype>

#include <boost/url/pct_string_view.hpp>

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

BodySpec json_value_body() {
  return {BodyKind::Json, kJsonBodyLimit, "", [](std::string_view text) -> std::expected<std::any, Rejection> {
            auto value = core::json::parse(text);
            if (!value) return std::unexpected(Rejection{400, "Failed to parse the request body as JSON: " +
                                                                  value.error().message});
            return std::any(std::move(*value));
          }};
}

BodySpec bounded_body(std::size_t limit) { return {BodyKind::Bounded, limit, "", nullptr}; }

QuerySpec query_string_map() {
  return {"map", [](std::optional<std::string_view> query) -> std::expected<std::any, std::string> {
            auto map = read_query_map(query);
            if (!map) return std::unexpected(std::move(map.error()));
            return std::any(std::move(*map));
          }};
}

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  const auto essence = ascii_lower(trim_ascii_space(content_type->substr(0, content_type->find(';'))));
  const auto slash = essence.find('/');
  if (slash == std::string::npos) return false;
  const std::string_view type = std::string_view(essence).substr(0, slash);
  const std::string_view subtype = std::string_view(essence).substr(slash + 1);
  return type == "application" && (subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json")));
}

boost::asio::awaitable<std::expected<RouteInput, Rejection>> read_route_input(
    Request& request, const InputSpec& spec, std::span<const std::string> capture_names,
    std::span<const std::string_view> raw_captures) {
  RouteInput input;
  for (std::size_t i = 0; i < raw_captures.size(); ++i) {
    auto decoded = decode_capture(capture_names[i], raw_captures[i]);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    input.captures.push_back(std::move(*decoded));
  }

  if (spec.query.decode) {
    auto query = spec.query.decode(request.query());
    if (!query) co_return std::unexpected(Rejection{400, "Failed to deserialize query string: " + query.error()});
    input.query = std::move(*query);
  }

  switch (spec.body.kind) {
    case BodyKind::None:
      break;
    case BodyKind::Json: {
      if (!is_json_content_type(request.headers.get("content-type"))) {
        co_return std::unexpected(Rejection{415, "Expected request with `Content-Type: application/json`"});
      }
      if (auto read = co_await request.read_body(spec.body.limit); !read) {
        co_return std::unexpected(read.error() == BodyError::TooLarge ? too_large(request.body_size(), spec.body.limit) : kUnreadableBody);
      }
      auto body = spec.body.decode(request.body());
      if (!body) co_return std::unexpected(std::move(body.error()));
      input.body = std::move(*body);
      break;
    }
    case BodyKind::Bounded:
      if (auto read = co_await request.read_body(spec.body.limit); !read) {
        if (read.error() != BodyError::TooLarge) co_return std::unexpected(kUnreadableBody);
        input.body_over_limit = true;
      }
      break;
  }
  co_return input;
}

}  // namespace zevrindb::server
