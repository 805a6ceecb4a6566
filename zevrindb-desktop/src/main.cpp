// The server core does not exist yet, so the program only reports its version.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::puts("usage: zevrindb [--version]");
      return 0;
    }
  }
  std::printf("ZevrinDB %s\n", ZEVRINDB_VERSION);
  return 0;
}
