#pragma once

// Key operations over an explicit source of 32-byte draws, so that the
// redrawing of out-of-range scalars can be exercised.

#include <expected>
#include <functional>
#include <string>

#include "zevrin_secrets_manager_core/crypto.hpp"

namespace zevrin_secrets_manager_core::crypto::detail {

using Draw = std::function<SecretBytes()>;

std::expected<PrivateKey, ZSMRError> private_key_from_draws(const Draw& draw);
// Seals to one point before it is multiplied with a precomputed table: where
// the table pays for itself (about 700 seals) for a point of unknown use, and
// soon for one sealed to on every request.
inline constexpr int kSealsBeforeTable = 700;
inline constexpr int kRequestSealsBeforeTable = 16;

std::expected<Bytes, ZSMRError> public_encrypt_with(ByteView plaintext, ByteView public_key, const Draw& draw,
                                                    int uses_before_table = kSealsBeforeTable);

// PKCS#8 PrivateKeyInfo DER to a P-256 key; the error is the decoder's text.
std::expected<PrivateKey, std::string> decode_pkcs8(ByteView der);

}  // namespace zevrin_secrets_manager_core::crypto::detail
