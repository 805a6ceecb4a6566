#include "integration/route_test_base.hpp"

namespace zevrindb::server::testing {

Json body_of(const ClientResponse& response) {
  Json parsed = Json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) ADD_FAILURE() << "not JSON (" << response.status << "): " << response.body.substr(0, 300);
  return parsed.is_discarded() ? Json() : parsed;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  if (!object.is_object()) return keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

Json api_error(const ClientResponse& response, unsigned status) {
  EXPECT_EQ(response.status, status) << response.body.substr(0, 500);
  const Json body = body_of(response);
  if (!body.contains("error")) {
    ADD_FAILURE() << "no error object: " << response.body.substr(0, 300);
    return Json();
  }
  EXPECT_EQ(body["error"].value("status", 0u), status);
  return body["error"];
}

}  // namespace zevrindb::server::testing
