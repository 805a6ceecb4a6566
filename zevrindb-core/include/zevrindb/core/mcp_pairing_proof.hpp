#pragma once

#include <string>
#include <string_view>

namespace zevrindb::core {

// The poll that collects an approved pairing's token must prove it comes from
// the holder of the request's key, not merely from someone who learnt the
// pairing id. The proof travels in this header: an ECDSA P-256 / SHA-256
// signature over `pairing_poll_message`, as standard base64 of the fixed
// 64-byte r||s form, exactly like the answer to a challenge.
inline constexpr std::string_view kPairingProofHeader = "x-zevrindb-pairing-proof";

// The pairing id is the desktop program's own random value, new for every
// request, so a proof serves that one pairing only; the prefix keeps it from
// ever answering a challenge (32 raw bytes) or anything else the key signs.
inline std::string pairing_poll_message(std::string_view pairing_id) {
  std::string message = "zevrindb-mcp-pairing-poll:";
  message += pairing_id;
  return message;
}

}  // namespace zevrindb::core
