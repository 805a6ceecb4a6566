#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tidewire/bytes.hpp"
#include "tidewire/error.hpp"
#include "tidewire/secret.hpp"

// The key computations of the O5LOGON logon. Every AES call uses CBC with a
// zero initialisation vector; padding is done here, never by the cipher.
namespace tidewire::crypto {

// PBKDF2 with HMAC-SHA-512. Fails only for an iteration count of 0.
Result<SecretBytes> pbkdf2_derive(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t length);

// Decryption keeps the whole plaintext: no padding is removed.
Result<SecretBytes> decrypt_cbc_192(ByteView key, ByteView ciphertext);
Result<SecretBytes> decrypt_cbc_256(ByteView key, ByteView ciphertext);
// PKCS#7 padding: 1 to 16 bytes, a whole block for aligned input.
Result<Bytes> encrypt_cbc_192(ByteView key, ByteView plaintext);
// Without PKCS#7 the plaintext is filled with zeros to a whole block.
Result<Bytes> encrypt_cbc_256_internal(ByteView key, ByteView plaintext, bool pkcs7);

// SHA-1 of password and salt, then four zero bytes: 24 bytes.
SecretBytes generate_11g_password_hash(ByteView password, ByteView salt);
// PBKDF2 over the salt followed by "AUTH_PBKDF2_SPEEDY_KEY": 64 bytes.
Result<SecretBytes> generate_12c_password_key(ByteView password, ByteView salt, std::uint32_t iterations);
// The first 32 bytes of SHA-512 over the password key and the salt.
Result<SecretBytes> generate_12c_password_hash(ByteView password, ByteView salt, std::uint32_t iterations);
SecretBytes generate_session_key_part(std::size_t length);

// Both key parts must hold at least 40 bytes (11g) or 32 bytes (12c); a
// shorter part is a `Protocol` error naming the lengths.
Result<SecretBytes> generate_11g_combo_key(ByteView server_part, ByteView client_part);
Result<SecretBytes> generate_12c_combo_key(ByteView server_part, ByteView client_part, ByteView csk_salt,
                                           std::uint32_t iterations);

// Upper-case hexadecimal, two digits a byte.
std::string to_hex(ByteView bytes);
// The bytes of a hexadecimal text, or why it is not one.
std::expected<Bytes, std::string> from_hex(std::string_view text);

}  // namespace tidewire::crypto
