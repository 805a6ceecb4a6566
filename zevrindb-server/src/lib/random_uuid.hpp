#pragma once

#include <string>

namespace zevrindb::server {

// A random version-4 UUID in lower-case hex: "8-4-4-4-12" with hyphens, or
// the simple form of 32 digits without. Throws when the system has no randomness.
std::string random_uuid_v4(bool hyphens);

}  // namespace zevrindb::server
