#pragma once

// Running one simple command ({name: 1}) on a popped client.

#include <bson/bson.h>
#include <mongoc/mongoc.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "bson_doc.hpp"

namespace zevrindb::driver_mongodb {

// The reply, or libmongoc's error text.
std::expected<UniqueBson, std::string> run_command(mongoc_client_t* client, const std::string& database,
                                                   std::string_view name);

}  // namespace zevrindb::driver_mongodb
