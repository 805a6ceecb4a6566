#include "zevrindb/core/net/blocked_address.hpp"

namespace zevrindb::core::net {

namespace ip = boost::asio::ip;

ip::address unmapped(const ip::address& address) noexcept {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool in_blocked_address_class(const ip::address& address) noexcept {
  const ip::address plain = unmapped(address);
  if (plain.is_v4()) {
    const auto octets = plain.to_v4().to_bytes();
    return octets[0] == 169 && octets[1] == 254;
  }
  const auto octets = plain.to_v6().to_bytes();
  const bool link_local = octets[0] == 0xFE && (octets[1] & 0xC0) == 0x80;
  const bool ec2_metadata = octets[0] == 0xFD && octets[1] == 0x00 && octets[2] == 0x0E && octets[3] == 0xC2;
  return link_local || ec2_metadata;
}

}  // namespace zevrindb::core::net
