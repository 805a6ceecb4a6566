// The address classes refused to every outgoing connection, at and around
// their edges, in both families and in IPv4-mapped form.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevrindb/core/net/blocked_address.hpp"

namespace zevrindb::core::net {
namespace {

TEST(BlockedAddressClass, EdgesOfEachClass) {
  struct Case {
    std::string address;
    bool blocked;
  };
  const std::vector<Case> cases = {
      {"169.254.169.254", true},
      {"169.254.0.0", true},
      {"169.254.255.255", true},
      {"169.253.255.255", false},
      {"169.255.0.0", false},
      {"::ffff:169.254.169.254", true},
      {"::ffff:10.0.0.5", false},
      {"fe80::1", true},
      {"febf:ffff::1", true},
      {"fec0::1", false},
      {"fe7f::1", false},
      {"fd00:ec2::254", true},
      {"fd00:ec2:ffff::1", true},
      {"fd00:ec3::254", false},
      {"fd00::254", false},
      // Loopback, private and ordinary addresses pass.
      {"127.0.0.1", false},
      {"::1", false},
      {"10.0.0.5", false},
      {"192.168.1.1", false},
      {"172.16.0.1", false},
      {"fd12:3456::1", false},
      {"2001:db8::1", false},
      // The single metadata addresses outside these classes are the connection checks' own.
      {"100.100.100.200", false},
      {"192.0.0.192", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_blocked_address_class(boost::asio::ip::make_address(c.address)), c.blocked) << c.address;
  }
}

TEST(BlockedAddressClass, UnmappedGivesTheIpv4AddressOfAMappedOne) {
  EXPECT_EQ(unmapped(boost::asio::ip::make_address("::ffff:192.0.0.192")),
            boost::asio::ip::make_address("192.0.0.192"));
  EXPECT_EQ(unmapped(boost::asio::ip::make_address("fe80::1")), boost::asio::ip::make_address("fe80::1"));
  EXPECT_EQ(unmapped(boost::asio::ip::make_address("10.1.2.3")), boost::asio::ip::make_address("10.1.2.3"));
}

}  // namespace
}  // namespace zevrindb::core::net
