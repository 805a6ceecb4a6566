#pragma once

// Percent-encoding as AWS signs it: the RFC 3986 unreserved characters
// (A-Z a-z 0-9 - . _ ~) stay, every other byte becomes %XX with upper-case hex.

#include <string>
#include <string_view>

namespace zevrindb::aws {

// `keep_slash` leaves "/" alone (paths); otherwise it is encoded too (query
// names and values).
std::string uri_encode(std::string_view text, bool keep_slash);

// The request path of an S3 object key below `bucket_path` (empty for a
// virtual-hosted bucket, "/bucket" for path-style addressing): the key is
// encoded once and otherwise kept exactly, so "a//b" and "a/../b" stay as they
// are and name exactly that object.
std::string s3_object_path(std::string_view bucket_path, std::string_view key);

}  // namespace zevrindb::aws
