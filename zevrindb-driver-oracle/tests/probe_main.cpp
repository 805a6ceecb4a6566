// Prints the probe's answer twice, so the test also sees that it holds.
#include <cstdio>

#include "zevrindb/driver_oracle/oic_detect.hpp"

int main() {
  const bool first = zevrindb::driver_oracle::is_oic_available();
  const bool second = zevrindb::driver_oracle::is_oic_available();
  std::printf("%d %d\n", first ? 1 : 0, second ? 1 : 0);
  return 0;
}
