#pragma once

// CRC-32 (the IEEE polynomial of zlib's crc32), fast on the short runs an
// event stream checksums: zlib's own is quick only over long buffers.

#include <cstdint>
#include <string_view>

namespace zevrindb::aws {

// The checksum of the bytes that `crc` covers followed by `bytes`, as
// zlib's crc32(crc, bytes): 0 for none.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);

}  // namespace zevrindb::aws
