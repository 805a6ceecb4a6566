#pragma once

#include <chrono>
#include <string>

namespace zevrindb::server {

// A duration as log lines print it: the largest unit in which it is at least
// one, with the fraction only as long as it needs ("3s", "1.5s", "250ms",
// "1.000001ms", "0ns"). A negative duration prints as "0ns".
std::string duration_text(std::chrono::nanoseconds duration);

}  // namespace zevrindb::server
