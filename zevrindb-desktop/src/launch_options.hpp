#pragma once

#include <string>
#include <vector>

namespace zevrindb_desktop {

// What the program reads from its arguments before the toolkit sees any.
struct LaunchOptions {
  std::vector<std::string> args;  // all of them, the program name first
  bool headless = false;          // "--headless" given
};

LaunchOptions read_launch_options(int argc, char** argv);

}  // namespace zevrindb_desktop
