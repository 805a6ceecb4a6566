#include "launch_options.hpp"

namespace zevrindb_desktop {

LaunchOptions read_launch_options(int argc, char** argv) {
  LaunchOptions options;
  for (int i = 0; i < argc; ++i) {
    options.args.emplace_back(argv[i]);
    if (i > 0 && options.args.back() == "--headless") options.headless = true;
  }
  return options;
}

}  // namespace zevrindb_desktop
