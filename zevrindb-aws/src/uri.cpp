/*
 * Percent-encodes text for request paths, queries and form bodies, and builds S3 object paths with
 * it.
 */
#include "zevrindb/aws/uri.hpp"

namespace zevrindb::aws {

std::string uri_encode(std::string_view text, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Unsigned, so bytes above 0x7F still give a valid index into kHex: 0xC3 becomes "%C3".
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (unreserved || (keep_slash && byte == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string s3_object_path(std::string_view bucket_path, std::string_view key) {
  // Just the key is encoded, so bucket_path must arrive ready to use: "/b" and "x y/z" give
  // "/b/x%20y/z".
  std::string path(bucket_path);
  path.push_back('/');
  path += uri_encode(key, true);
  return path;
}

}  // namespace zevrindb::aws
