#pragma once

#include <span>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/server/http.hpp"

namespace zevrindb::server {

// The innermost step of a chain: the route (or the fallback).
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual boost::asio::awaitable<Response> handle(Request& request) const = 0;
};

class Layer;

// The rest of the chain after one layer.
class Next {
 public:
  Next(std::span<const Layer* const> rest, const Endpoint& endpoint) noexcept : rest_(rest), endpoint_(&endpoint) {}
  boost::asio::awaitable<Response> operator()(Request& request) const;

 private:
  std::span<const Layer* const> rest_;
  const Endpoint* endpoint_;
};

// One middleware: may answer by itself or pass the request on with `next`.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual boost::asio::awaitable<Response> handle(Request& request, Next next) const = 0;
};

// A slot whose layer has not been built yet: passes everything through.
class PassThrough final : public Layer {
 public:
  boost::asio::awaitable<Response> handle(Request& request, Next next) const override;
};

// Plain functions handing over the callee's awaitable: no coroutine frame of their own.
inline boost::asio::awaitable<Response> Next::operator()(Request& request) const {
  if (rest_.empty()) return endpoint_->handle(request);
  return rest_.front()->handle(request, Next(rest_.subspan(1), *endpoint_));
}

inline boost::asio::awaitable<Response> PassThrough::handle(Request& request, Next next) const { return next(request); }

}  // namespace zevrindb::server
