// The test run's network namespace: only loopback exists, so a connection to
// any other address fails at once instead of leaving the machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The interfaces of this process's network namespace (/sys/class/net shows
// the namespace that mounted /sys, not ours).
std::vector<std::string> network_interfaces() {
  std::vector<std::string> names;
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  for (int header = 0; header < 2 && std::getline(dev, line); ++header) {
  }
  while (std::getline(dev, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(' ');
    names.push_back(line.substr(start, colon - start));
  }
  return names;
}

TEST(IsolatedNetwork, OnlyLoopbackExists) {
  ASSERT_FALSE(network_interfaces().empty()) << "/proc/self/net/dev lists no interface";
  for (const std::string& name : network_interfaces()) {
    EXPECT_EQ(name, "lo") << "the test run can reach a network through " << name
                          << ": run the suite with scripts/test, which isolates it";
  }
}

TEST(IsolatedNetwork, ConnectionOutsideLoopbackFailsAtOnce) {
  // Never try it where a packet could leave: outside the namespace this
  // check has already failed above.
  for (const std::string& name : network_interfaces()) {
    if (name != "lo") GTEST_FAIL() << "not isolated (" << name << " present); no connection attempted";
  }
  struct Target {
    int family;
    const char* address;
  };
  // Documentation ranges: no host answers them anywhere.
  for (const Target& target : {Target{AF_INET, "192.0.2.1"}, Target{AF_INET6, "2001:db8::1"}}) {
    SCOPED_TRACE(target.address);
    const int fd = ::socket(target.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    int rc = -1;
    if (target.family == AF_INET) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(9);
      ASSERT_EQ(::inet_pton(AF_INET, target.address, &addr.sin_addr), 1);
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } else {
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_port = htons(9);
      ASSERT_EQ(::inet_pton(AF_INET6, target.address, &addr.sin6_addr), 1);
      rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    const int error = errno;
    ::close(fd);
    // A blocking connect that returns at all without a route is immediate:
    // with a route it would wait for an answer that never comes.
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(error == ENETUNREACH || error == EHOSTUNREACH || error == EADDRNOTAVAIL) << std::strerror(error);
  }
}

}  // namespace
