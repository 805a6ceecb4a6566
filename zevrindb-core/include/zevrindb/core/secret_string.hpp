#pragma once

// Text that must not outlive its use or leak: passwords, tokens, keys.
//
// The bytes live in one exactly-sized heap block that is overwritten
// (OPENSSL_cleanse) when the value is destroyed, assigned over or cleared;
// moving hands the block over without copying it. There is no stream output,
// no fmt formatter and no JSON writer, so a secret cannot reach a log or a
// written record by accident; a record that holds one writes it through an
// explicit codec, or not at all. JSON readers read it straight from a string,
// and the reader wipes its own unescaping buffer afterwards.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "zevrindb/core/json/fwd.hpp"

namespace zevrindb::core {

class SecretString {
 public:
  SecretString() noexcept = default;
  explicit SecretString(std::string_view text);
  SecretString(const SecretString& other);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  // Wipes the old value before taking the new one.
  void assign(std::string_view text);
  void clear() noexcept;

  // The one way to the bytes; the name makes each use visible in review.
  std::string_view expose_secret() const noexcept { return {data_.get(), size_}; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }

  // Compares in time independent of where the texts differ.
  friend bool operator==(const SecretString& a, const SecretString& b) noexcept;

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& os, const SecretString& secret) = delete;
void write_json(json::Writer& w, const SecretString& secret) = delete;
void read_json(json::Reader& r, SecretString& secret);

}  // namespace zevrindb::core
