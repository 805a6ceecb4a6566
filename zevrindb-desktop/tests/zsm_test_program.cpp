// zevrindb-zsm-test: the desktop program talking to the secrets-manager
// stand-in that ZEVRINDB_TEST_ZSM_INFO names, its keys, hosts and routing in
// place before start-up. Built only with the tests; the release program has
// no such hook.

#include "zevrin_secrets_manager_core/testing/standin.hpp"

#define main zevrindb_program_main
#include "../src/main.cpp"
#undef main

int main(int argc, char** argv) {
  // The process ends through _Exit, so the scope lives for the whole run.
  static const zsm_test::StandInScope scope{zsm_test::StandIn::shared()};
  return zevrindb_program_main(argc, argv);
}
