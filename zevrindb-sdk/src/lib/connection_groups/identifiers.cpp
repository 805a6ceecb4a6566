#include "identifiers.hpp"

#include <cstdint>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

namespace zevrindb::sdk::connection_groups {

std::string simple_uuid_v4() {
  static constexpr char kDigits[] = "0123456789abcdef";
  // A generator per call: it reads the system source and holds no shared state.
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  std::string text;
  text.reserve(32);
  for (const std::uint8_t byte : id) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string new_group_id() { return "g_" + simple_uuid_v4(); }
std::string new_connection_id() { return "c_" + simple_uuid_v4(); }
std::string new_instance_key() { return "inst_" + simple_uuid_v4().substr(0, 12); }

}  // namespace zevrindb::sdk::connection_groups
