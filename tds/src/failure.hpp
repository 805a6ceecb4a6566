#pragma once

#include <utility>

#include <fmt/format.h>

#include "tds/error.hpp"

namespace tds::detail {

// Thrown deep inside decoding and I/O, caught at the client's public edge and
// returned there as the error.
struct Failure {
  Error error;
};

[[noreturn]] inline void fail(Error error) { throw Failure{std::move(error)}; }

template <typename... Args>
[[noreturn]] void fail_malformed(fmt::format_string<Args...> format, Args&&... args) {
  fail(Error::malformed(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace tds::detail
