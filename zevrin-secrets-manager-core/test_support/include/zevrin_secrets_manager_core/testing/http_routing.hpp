#pragma once

#include <chrono>
#include <string>

namespace zevrin_secrets_manager_core::testing {

// Sends every HTTP request of every secrets-manager client (attachments
// included) to a local stand-in service while the object lives: its CA file
// becomes the only trusted one, every host's connections go to
// `connect_host`:`connect_port`, and requests time out after `timeout`.
// Only test programs link this; a program build has no such routing.
struct HttpRouting {
  std::string ca_file;
  std::string connect_host = "127.0.0.1";
  int connect_port = 0;
  std::chrono::milliseconds timeout{10000};
};

class ScopedHttpRouting {
 public:
  explicit ScopedHttpRouting(HttpRouting routing);
  ~ScopedHttpRouting();
  ScopedHttpRouting(const ScopedHttpRouting&) = delete;
  ScopedHttpRouting& operator=(const ScopedHttpRouting&) = delete;
};

}  // namespace zevrin_secrets_manager_core::testing
