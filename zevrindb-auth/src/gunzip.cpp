#include "gunzip.hpp"

#include <zlib.h>

#include <openssl/crypto.h>

namespace zevrindb::auth {

std::expected<core::SecretString, std::string> gunzip(std::string_view stream, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected("inflater could not start");
  // One byte past the limit tells "exactly at the limit" from "beyond it".
  std::string out(limit + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  std::expected<core::SecretString, std::string> result;
  if (status == Z_STREAM_END && produced <= limit) {
    result = core::SecretString(std::string_view(out.data(), produced));
  } else if (produced > limit) {
    result = std::unexpected("inflated data too large");
  } else if (status == Z_BUF_ERROR || status == Z_OK) {
    result = std::unexpected("unexpected end of file");
  } else {
    result = std::unexpected(z.msg != nullptr ? std::string(z.msg) : std::string("corrupt deflate stream"));
  }
  inflateEnd(&z);
  OPENSSL_cleanse(out.data(), out.size());
  return result;
}

}  // namespace zevrindb::auth
