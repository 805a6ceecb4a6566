#include "command.hpp"

namespace zevrindb::driver_mongodb {

std::expected<UniqueBson, std::string> run_command(mongoc_client_t* client, const std::string& database,
                                                   std::string_view name) {
  bson_t command;
  bson_init(&command);
  bson_append_int32(&command, name.data(), static_cast<int>(name.size()), 1);
  auto reply = std::make_unique<BsonDoc>();
  bson_destroy(reply->get());  // the call initialises the reply itself
  bson_error_t error;
  const bool ok = mongoc_client_command_simple(client, database.c_str(), &command, nullptr, reply->get(), &error);
  bson_destroy(&command);
  if (!ok) return std::unexpected(std::string(error.message));
  return reply;
}

}  // namespace zevrindb::driver_mongodb
