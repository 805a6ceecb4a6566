#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zevrin_secrets_manager_core::core::detail {

// How a test routes the HTTP client to a local stand-in service: its CA file,
// the loopback port that every host's connections go to, and a shorter
// time-out.
struct HttpTestRouting {
  std::string ca_file;
  std::string connect_host;
  int connect_port = 0;
  std::chrono::milliseconds timeout{0};
};

// Defined only by the test-support library, never by a program build; read
// for every request, so it applies to every handle, downloads included.
[[gnu::weak]] std::optional<HttpTestRouting> http_test_routing();

}  // namespace zevrin_secrets_manager_core::core::detail
