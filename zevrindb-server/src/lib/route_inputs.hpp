#pragma once

#include <any>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "query_record.hpp"
#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/server/http.hpp"
#include "zevrindb/server/router.hpp"

// What a route reads before its handler runs: path captures, a query record,
// a JSON body record or a bounded raw body. Failures are plain-text answers,
// never an ApiError: the handler never saw the request.
namespace zevrindb::server {

inline constexpr std::size_t kJsonBodyLimit = 2'097'152;
inline constexpr std::size_t kDownloadBodyLimit = 33'554'432;

struct Rejection {
  unsigned status;
  std::string text;

  Response response() const;
};

enum class BodyKind : std::uint8_t {
  None,     // the handler reads the request itself, if at all
  Json,     // a JSON content type and a body the decoder accepts
  Bounded,  // read up to the limit; beyond it the handler gets `body_over_limit`
};

struct BodySpec {
  BodyKind kind = BodyKind::None;
  std::size_t limit = 0;
  std::string_view record;  // "ConnectRequest"; empty for any JSON value
  std::function<std::expected<std::any, Rejection>(std::string_view)> decode;
};

struct QuerySpec {
  std::string_view record;  // "AuditQuery", or "map" for a map of strings; empty: none
  std::function<std::expected<std::any, std::string>(std::optional<std::string_view>)> decode;
};

struct InputSpec {
  BodySpec body;
  QuerySpec query;
};

inline InputSpec with_body(BodySpec body) { return {std::move(body), {}}; }
inline InputSpec with_query(QuerySpec query) { return {{}, std::move(query)}; }

// 400 for text that is not JSON, else 422 naming the path of the failing value.
Rejection json_body_rejection(std::string_view text, const core::json::JsonError& error);

template <core::json::JsonReadable T>
BodySpec json_body(std::string_view record) {
  return {BodyKind::Json, kJsonBodyLimit, record, [](std::string_view text) -> std::expected<std::any, Rejection> {
            auto value = core::json::from_text<T>(text);
            if (!value) return std::unexpected(json_body_rejection(text, value.error()));
            return std::any(std::move(*value));
          }};
}

// Any JSON value (a `core::json::JsonValue`).
BodySpec json_value_body();
BodySpec bounded_body(std::size_t limit);

template <typename T>
QuerySpec query_record(std::string_view record, std::vector<QueryField<T>> fields) {
  return {record, [fields = std::move(fields)](std::optional<std::string_view> query)
                      -> std::expected<std::any, std::string> {
            auto value = read_query_record<T>(query, fields);
            if (!value) return std::unexpected(std::move(value.error()));
            return std::any(std::move(*value));
          }};
}

// A `std::map<std::string, std::string>`.
QuerySpec query_string_map();

bool is_json_content_type(std::optional<std::string_view> content_type);

// Reads the inputs in the order captures, query, body.
boost::asio::awaitable<std::expected<RouteInput, Rejection>> read_route_input(
    Request& request, const InputSpec& spec, std::span<const std::string> capture_names,
    std::span<const std::string_view> raw_captures);

}  // namespace zevrindb::server
