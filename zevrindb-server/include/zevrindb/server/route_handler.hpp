#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/core/json/reader.hpp"
#include "zevrindb/server/http.hpp"
#include "zevrindb/server/state.hpp"

// A route handler together with the input it reads before it runs. The input
// is deduced from the handler's last parameter, so the reader and the handler
// cannot disagree about the record:
//   (const AppState&, Request&, RouteInput&)                          path captures only
//   (const AppState&, Request&, RouteInput&, const JsonBody<T>&)      a JSON body read as T
//   (const AppState&, Request&, RouteInput&, const QueryParams<T>&)   the query string read as T
//   (const AppState&, Request&, RouteInput&, const RawBody<N>&)       the body, up to N bytes
// Reading fails with a plain-text answer, never an ApiError: the handler
// never saw the request.
namespace zevrindb::server {

inline constexpr std::size_t kJsonBodyLimit = 2'097'152;
inline constexpr std::size_t kDownloadBodyLimit = 33'554'432;

// What the router read from the request before the handler runs.
struct RouteInput {
  std::vector<std::string> captures;  // path captures, percent-decoded, in pattern order
};

using Handler = std::function<boost::asio::awaitable<Response>(const AppState&, Request&, RouteInput&)>;

struct Rejection {
  unsigned status;
  std::string text;

  Response response() const;
};

// A body with a JSON content type that decodes as T (`core::json::JsonValue`: any JSON value).
template <typename T>
struct JsonBody {
  T value;
  const T& operator*() const noexcept { return value; }
  const T* operator->() const noexcept { return &value; }
};

// The query string read as T by `read_query(QueryOf<T>{}, query)`, which
// argument-dependent lookup finds beside T or in this namespace.
template <typename T>
struct QueryParams {
  T value;
  const T& operator*() const noexcept { return value; }
  const T* operator->() const noexcept { return &value; }
};

template <typename T>
struct QueryOf {};

// The body read up to Limit bytes into `Request::body()`; past it the handler
// decides what to answer.
template <std::size_t Limit>
struct RawBody {
  bool over_limit = false;
};

// 400 for text that is not JSON, else 422 naming the path of the failing value.
Rejection json_body_rejection(std::string_view text, const core::json::JsonError& error);
bool is_json_content_type(std::optional<std::string_view> content_type);
// 415 without a JSON content type, 413 past the limit, 400 when unreadable.
boost::asio::awaitable<std::expected<void, Rejection>> read_json_text(Request& request);
// Whether the body went past `limit`; 400 when unreadable.
boost::asio::awaitable<std::expected<bool, Rejection>> read_bounded_body(Request& request, std::size_t limit);
Rejection query_rejection(const std::string& why);

namespace detail {

template <typename Input>
struct InputReader;  // no reader for this handler parameter

template <core::json::JsonReadable T>
struct InputReader<JsonBody<T>> {
  static boost::asio::awaitable<std::expected<JsonBody<T>, Rejection>> read(Request& request) {
    if (auto text = co_await read_json_text(request); !text) co_return std::unexpected(std::move(text.error()));
    auto value = core::json::from_text<T>(request.body());
    if (!value) co_return std::unexpected(json_body_rejection(request.body(), value.error()));
    co_return JsonBody<T>{std::move(*value)};
  }
};

template <typename T>
struct InputReader<QueryParams<T>> {
  static boost::asio::awaitable<std::expected<QueryParams<T>, Rejection>> read(Request& request) {
    std::expected<T, std::string> value = read_query(QueryOf<T>{}, request.query());
    if (!value) co_return std::unexpected(query_rejection(value.error()));
    co_return QueryParams<T>{std::move(*value)};
  }
};

template <std::size_t Limit>
struct InputReader<RawBody<Limit>> {
  static boost::asio::awaitable<std::expected<RawBody<Limit>, Rejection>> read(Request& request) {
    auto over = co_await read_bounded_body(request, Limit);
    if (!over) co_return std::unexpected(std::move(over.error()));
    co_return RawBody<Limit>{*over};
  }
};

template <typename Fn>
struct HandlerSignature;

template <typename... Args>
struct HandlerSignature<boost::asio::awaitable<Response> (*)(Args...)> {
  using Params = std::tuple<Args...>;
};
template <typename C, typename... Args>
struct HandlerSignature<boost::asio::awaitable<Response> (C::*)(Args...) const> {
  using Params = std::tuple<Args...>;
};
template <typename C, typename... Args>
struct HandlerSignature<boost::asio::awaitable<Response> (C::*)(Args...)> {
  using Params = std::tuple<Args...>;
};
template <typename Fn>
  requires requires { &Fn::operator(); }
struct HandlerSignature<Fn> : HandlerSignature<decltype(&Fn::operator())> {};

}  // namespace detail

// One request's handler call with its input already read.
class BoundCall {
 public:
  virtual ~BoundCall() = default;
  virtual boost::asio::awaitable<Response> run(const AppState& state, Request& request, RouteInput& input) = 0;
};

// Only `make_route_handler` builds one, so every route holds a handler.
class RouteHandler {
 public:
  using Reader = std::function<boost::asio::awaitable<std::expected<std::unique_ptr<BoundCall>, Rejection>>(Request&)>;

  // Reads the handler's input from the request; the call it returns runs the handler on it.
  boost::asio::awaitable<std::expected<std::unique_ptr<BoundCall>, Rejection>> read(Request& request) const {
    return read_(request);
  }
  // The type of the input parameter; nullptr when the handler takes captures only.
  const std::type_info* input() const noexcept { return input_; }

  // `handler` after `reader`'s input reading, whose record it drops: a
  // handler without input in place of one with, its rejections unchanged.
  static RouteHandler reading_first(RouteHandler reader, RouteHandler handler);

  template <typename Fn>
  friend RouteHandler make_route_handler(Fn fn);

 private:
  RouteHandler(const std::type_info* input, Reader read) : input_(input), read_(std::move(read)) {}

  const std::type_info* input_;
  Reader read_;
};

// A call refers to the handler its reader holds: the router keeps both for
// its whole life.
template <typename Fn>
RouteHandler make_route_handler(Fn fn) {
  using Params = typename detail::HandlerSignature<std::decay_t<Fn>>::Params;
  constexpr std::size_t kArity = std::tuple_size_v<Params>;
  static_assert(kArity == 3 || kArity == 4,
                "a route handler takes (const AppState&, Request&, RouteInput&) and at most one input");
  if constexpr (kArity == 3) {
    struct Call final : BoundCall {
      const Fn& fn;
      explicit Call(const Fn& f) : fn(f) {}
      boost::asio::awaitable<Response> run(const AppState& state, Request& request, RouteInput& input) override {
        return fn(state, request, input);
      }
    };
    return RouteHandler(
        nullptr,
        [fn = std::move(fn)](Request&) -> boost::asio::awaitable<std::expected<std::unique_ptr<BoundCall>, Rejection>> {
          co_return std::make_unique<Call>(fn);
        });
  } else {
    using Input = std::remove_cvref_t<std::tuple_element_t<3, Params>>;
    struct Call final : BoundCall {
      const Fn& fn;
      Input value;
      Call(const Fn& f, Input v) : fn(f), value(std::move(v)) {}
      boost::asio::awaitable<Response> run(const AppState& state, Request& request, RouteInput& input) override {
        return fn(state, request, input, value);
      }
    };
    return RouteHandler(&typeid(Input),
                        [fn = std::move(fn)](Request& request)
                            -> boost::asio::awaitable<std::expected<std::unique_ptr<BoundCall>, Rejection>> {
                          auto value = co_await detail::InputReader<Input>::read(request);
                          if (!value) co_return std::unexpected(std::move(value.error()));
                          co_return std::make_unique<Call>(fn, std::move(*value));
                        });
  }
}

}  // namespace zevrindb::server
