// The wire client trusts only the system roots when no CA file is given. Test
// programs define the hook it looks for, so a test can make a CA of its own
// stand in for those roots; the programs never link this file.
#include <mutex>
#include <string>

#include "peer_fixture.hpp"

namespace {

std::mutex roots_mutex;
std::string roots_file;  // guarded by roots_mutex; empty: the system roots

}  // namespace

extern "C" const char* tidewire_test_roots_file() {
  std::lock_guard lock(roots_mutex);
  return roots_file.empty() ? nullptr : roots_file.c_str();
}

namespace tidewire::testing {

ScopedRoots::ScopedRoots(std::string pem_file) {
  std::lock_guard lock(roots_mutex);
  roots_file = std::move(pem_file);
}

ScopedRoots::~ScopedRoots() {
  std::lock_guard lock(roots_mutex);
  roots_file.clear();
}

}  // namespace tidewire::testing
