#pragma once

// A connection record turned into the libmongoc URI the client pool is built
// from. Server addresses come from the checked host list and credentials go
// through the URI setters, so no part of the record is read as URI syntax.

#include <mongoc/mongoc.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "zevrindb/core/entities/connection/connection_info.hpp"
#include "zevrindb/core/error.hpp"

namespace zevrindb::driver_mongodb {

// The client's time limits; tests shorten them.
struct ClientLimits {
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds server_selection_timeout = std::chrono::seconds(30);
  // libmongoc's 5-minute default would end statements the user allowed up to
  // an hour: the longest query time-out, plus a margin for the reply.
  std::chrono::milliseconds socket_timeout = std::chrono::seconds(3600 + 60);
};

struct UriDeleter {
  void operator()(mongoc_uri_t* uri) const noexcept { mongoc_uri_destroy(uri); }
};
using UniqueUri = std::unique_ptr<mongoc_uri_t, UriDeleter>;

// The servers, credential, TLS switch, replica set and time limits; the CA
// file is set when `ca_file` is given. The database stays out of the URI:
// libmongoc would take it as the authentication source.
std::expected<UniqueUri, core::ZevrinDbError> build_uri(const core::ConnectionInfo& info, const ClientLimits& limits,
                                                        const std::optional<std::filesystem::path>& ca_file);

}  // namespace zevrindb::driver_mongodb
