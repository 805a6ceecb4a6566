#pragma once

#include <string>
#include <string_view>

#include "zevrindb/core/error.hpp"
#include "zevrindb/server/http.hpp"

namespace zevrindb::server {

// The error of every JSON route: one engine error, answered as
//   {"error":{"code":…,"message":…,"status":…,<extras>}}
// with the status of its kind.
class ApiError {
 public:
  ApiError(core::ZevrinDbError error) : error_(std::move(error)) {}  // NOLINT: every engine error converts

  const core::ZevrinDbError& error() const noexcept { return error_; }
  std::string_view code() const noexcept;
  unsigned status() const noexcept;
  // The text of the "message" key.
  std::string message() const;
  // The serialized body.
  std::string body() const;

  // Logs the error under "zevrindb_server::error" (error level for 5xx, debug
  // otherwise) and builds the answer.
  Response into_response() const;

 private:
  core::ZevrinDbError error_;
};

std::string_view api_error_code(core::ErrorKind kind) noexcept;
unsigned api_error_status(core::ErrorKind kind) noexcept;

}  // namespace zevrindb::server
