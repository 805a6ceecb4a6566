#include "messages/protocol.hpp"

#include <algorithm>
#include <cstring>

#include "tidewire/buffer/read_buffer.hpp"
#include "tidewire/packet.hpp"
#include "tidewire/utf8.hpp"

namespace tidewire {
namespace {

constexpr std::uint8_t kProtocolMessageType = 1;
constexpr std::uint8_t kProtocolVersion = 6;

}  // namespace

Result<Bytes> ProtocolMessage::build_request(bool large_sdu) {
  Bytes packet(kPacketHeaderSize, 0);
  const std::string_view name = kDriverName;
  // GCC 12 at -O2/-O3 takes libstdc++'s vector::insert into a short vector for an access past its end: a
  // false positive (-Warray-bounds, -Wstringop-overread on the reallocating copy).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  packet.insert(packet.end(), {0, 0, kProtocolMessageType, kProtocolVersion, 0});
#pragma GCC diagnostic pop
  packet.insert(packet.end(), name.begin(), name.end());
  packet.push_back(0);
  if (auto s = write_header_over(packet, PacketType::Data, large_sdu); !s) return fail(std::move(s.error()));
  return packet;
}

Status ProtocolMessage::parse_response(ByteView payload, Capabilities& caps) {
  if (payload.size() < 2) return fail(Error::buffer_underflow(2, payload.size()));
  if (payload.size() == 2) return fail(Error::buffer_underflow(1, 0));
  if (payload[2] != kProtocolMessageType) return fail(errors::InvalidMessageType{payload[2]});
  server_version = payload.size() > 3 ? payload[3] : 0;
  if (payload.size() < 6) return fail(Error::buffer_underflow(1, payload.size() > 4 ? payload.size() - 4 : 0));
  const auto banner_end = std::find(payload.begin() + 5, payload.end(), std::uint8_t{0});
  if (banner_end == payload.end()) return fail(Error::buffer_underflow(1, 0));
  server_banner = utf8_lossy(ByteView(payload.begin() + 5, banner_end));

  ReadBuffer buf = ReadBuffer::from_slice(ByteView(banner_end + 1, payload.end()));
  auto charset = buf.read_u16_le();
  if (!charset) return fail(std::move(charset.error()));
  auto flags = buf.read_u8();
  if (!flags) return fail(std::move(flags.error()));
  server_flags = *flags;
  auto count = buf.read_u16_le();
  if (!count) return fail(std::move(count.error()));
  if (auto s = buf.skip_raw_bytes(std::size_t{5} * *count); !s) return s;
  auto block_length = buf.read_u16_be();
  if (!block_length) return fail(std::move(block_length.error()));
  auto block = buf.read_bytes_vec(*block_length);
  if (!block) return fail(std::move(block.error()));
  auto compile = buf.read_bytes_with_length();
  if (!compile) return fail(std::move(compile.error()));
  auto runtime = buf.read_bytes_with_length();
  if (!runtime) return fail(std::move(runtime.error()));

  caps.charset_id = *charset;
  const Bytes& f = *block;
  if (f.size() > 6) {
    const std::size_t i = 6 + std::size_t{f[5]} + f[6];
    if (f.size() >= i + 5) caps.ncharset_id = static_cast<std::uint16_t>((f[i + 3] << 8) | f[i + 4]);
  }
  server_compile_caps = std::move(*compile);
  server_runtime_caps = std::move(*runtime);
  if (server_compile_caps) caps.adjust_for_server_compile_caps(*server_compile_caps);
  if (server_runtime_caps && server_runtime_caps->size() > 6) {
    const std::uint8_t b = (*server_runtime_caps)[6];
    caps.max_string_size = (b & 0x04) != 0 ? 32767 : 4000;
    if ((b & 0x10) == 0) caps.supports_request_boundaries = false;
  }
  return {};
}

}  // namespace tidewire
