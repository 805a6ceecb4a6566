#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zevrin_secrets_manager_core {

// Wipes every buffer it hands back, so key material and decrypted plaintexts
// do not linger in freed heap memory.
template <typename T>
struct CleansingAllocator {
  using value_type = T;

  CleansingAllocator() noexcept = default;
  template <typename U>
  CleansingAllocator(const CleansingAllocator<U>&) noexcept {}  // NOLINT: allocator rebinding

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    cleanse(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <typename U>
  bool operator==(const CleansingAllocator<U>&) const noexcept {
    return true;
  }

 private:
  static void cleanse(void* p, std::size_t n) noexcept;
};

// Public data: ciphertexts, public points, signatures.
using Bytes = std::vector<std::uint8_t>;
// Anything that may be secret: keys, decoded values, plaintexts.
using SecretBytes = std::vector<std::uint8_t, CleansingAllocator<std::uint8_t>>;
// Decrypted text. Heap buffers are wiped on release; every text this component
// decrypts is a JSON document, longer than the inline buffer of a string.
using SecretString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

using ByteView = std::span<const std::uint8_t>;

// Wipes `n` bytes at `p` in a way the optimiser cannot drop.
void secure_wipe(void* p, std::size_t n) noexcept;

template <typename T>
void CleansingAllocator<T>::cleanse(void* p, std::size_t n) noexcept {
  secure_wipe(p, n);
}

inline Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }
inline SecretBytes to_secret_bytes(ByteView view) { return SecretBytes(view.begin(), view.end()); }

}  // namespace zevrin_secrets_manager_core
