#pragma once

#include <string>
#include <vector>

namespace zevrindb_desktop {

// What the program reads from its arguments before the toolkit sees any.
struct LaunchOptions {
  enum class Action { Run, Help, Version, Refuse };

  std::vector<std::string> args;  // all of them, the program name first
  bool headless = false;          // "--headless" given
  bool server_mode = false;       // "--server-mode" given
  Action action = Action::Run;
  std::string refused;  // with Refuse: the first argument not understood
};

LaunchOptions read_launch_options(int argc, char** argv);

// The text of --help: the options, the environment settings, where data and
// logs go.
std::string usage_text();

}  // namespace zevrindb_desktop
