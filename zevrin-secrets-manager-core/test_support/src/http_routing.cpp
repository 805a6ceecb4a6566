/*
 * Holds one process-wide HTTP routing behind a mutex: ScopedHttpRouting converts the public
 * HttpRouting into the core's HttpTestRouting and stores it, its destructor clears it, and
 * http_test_routing hands out a copy.
 */
#include "zevrin_secrets_manager_core/testing/http_routing.hpp"

#include <mutex>
#include <optional>

#include "core/http_test_hook.hpp"

namespace zevrin_secrets_manager_core {
namespace {

std::mutex& routing_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<core::detail::HttpTestRouting>& routing_values() {
  static std::optional<core::detail::HttpTestRouting> values;
  return values;
}

}  // namespace

namespace core::detail {

// The strong definition that the core library's weak reference resolves to.
std::optional<HttpTestRouting> http_test_routing() {
  std::lock_guard lock(routing_mutex());
  return routing_values();
}

}  // namespace core::detail

namespace testing {

ScopedHttpRouting::ScopedHttpRouting(HttpRouting routing) {
  std::lock_guard lock(routing_mutex());
  // Filled by position, so the order must follow the fields of HttpTestRouting: CA file, host,
  // port, timeout.
  routing_values() = core::detail::HttpTestRouting{std::move(routing.ca_file), std::move(routing.connect_host),
                                                   routing.connect_port, routing.timeout};
}

ScopedHttpRouting::~ScopedHttpRouting() {
  std::lock_guard lock(routing_mutex());
  // Leaves no routing at all, even if another scope was alive before this one.
  routing_values().reset();
}

}  // namespace testing
}  // namespace zevrin_secrets_manager_core
