#pragma once

// Address classes that no outgoing connection of the program may reach: the
// link-local ranges, which hold the cloud instance-metadata services, and the
// IPv6 block of the Amazon EC2 metadata service. A name or number that
// resolves into one of them is refused wherever the program connects on a
// user's behalf (database hosts, AI endpoints). Loopback and private
// addresses are not in these classes.

#include <boost/asio/ip/address.hpp>

namespace zevrindb::core::net {

// 169.254.0.0/16, fe80::/10 and fd00:ec2::/32. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is tested as the IPv4 address it reaches.
bool in_blocked_address_class(const boost::asio::ip::address& address) noexcept;

// The IPv4 address an IPv4-mapped IPv6 address stands for; any other address
// as it is.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address) noexcept;

}  // namespace zevrindb::core::net
