#pragma once

#include <string>

namespace zevrindb::sdk::connection_groups {

// A fresh version-4 UUID from the operating system's random source, as 32
// lower-case hexadecimal digits without hyphens.
std::string simple_uuid_v4();

std::string new_group_id();       // "g_" + simple_uuid_v4()
std::string new_connection_id();  // "c_" + simple_uuid_v4()
std::string new_instance_key();   // "inst_" + the first 12 digits of simple_uuid_v4()

}  // namespace zevrindb::sdk::connection_groups
