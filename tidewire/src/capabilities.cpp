/*
 * Settles on the lower of the client's and the server's TTC field version, and enables request
 * boundaries when the server announces them.
 */
#include "tidewire/capabilities.hpp"

namespace tidewire {

void Capabilities::adjust_for_server_compile_caps(ByteView server) {
  if (server.size() <= kFieldVersionIndex) return;
  if (server[kFieldVersionIndex] < ttc_field_version) {
    ttc_field_version = server[kFieldVersionIndex];
    compile_caps[kFieldVersionIndex] = ttc_field_version;
  }
  if (server.size() > 40 && (server[40] & 0x40) != 0) supports_request_boundaries = true;
}

}  // namespace tidewire
