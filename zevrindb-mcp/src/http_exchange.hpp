#pragma once

#include <expected>
#include <string>
#include <vector>

// One blocking HTTP exchange with the desktop program on loopback. Shared by
// the health probe and the API client so both keep the same transport rules.
namespace zevrindb::mcp::detail {

struct HttpExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  bool has_body = false;
  long connect_timeout_ms = 0;  // 0: libcurl's default
  long total_timeout_ms = 0;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// The error is the transport failure (never an HTTP status). Never goes
// through a proxy and never follows a redirect: the bearer token must reach
// 127.0.0.1 and nothing else.
std::expected<HttpAnswer, std::string> http_exchange(const HttpExchange& request);

// The percent-encoded form of one query name or value.
std::string form_encode(const std::string& text);

}  // namespace zevrindb::mcp::detail
