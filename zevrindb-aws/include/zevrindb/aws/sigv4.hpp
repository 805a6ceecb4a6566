#pragma once

// AWS Signature Version 4, header form.
//
// Two rule sets:
//   S3:       the path is taken exactly as sent (already encoded once, never
//             normalised) and `x-amz-content-sha256` carries the payload hash;
//   Standard: the path is normalised ("//", "." and ".." folded) and encoded
//             again on top of its wire encoding, with no payload-hash header.
// Both sign `x-amz-date`, the session token (`x-amz-security-token`) when
// there is one, and every header given except `authorization`, `user-agent`,
// `x-amzn-trace-id` and `transfer-encoding`.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/aws/http.hpp"

namespace zevrindb::aws {

enum class SigningRules : std::uint8_t { S3, Standard };

struct SignableRequest {
  std::string_view method;
  std::string_view path;  // as sent on the wire: percent-encoded, "/" when empty
  // Decoded names and values; the signer encodes and sorts them.
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<HttpHeader> headers;  // Host included
  std::string_view payload;
};

struct SigningParams {
  std::string_view service;  // signing name: "s3", "dynamodb", "sts", "bedrock"
  std::string_view region;
  SigningRules rules = SigningRules::Standard;
  std::chrono::system_clock::time_point time;
};

struct SigningResult {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;
  std::string signed_headers;
  // x-amz-date, x-amz-content-sha256 (S3), x-amz-security-token (with a
  // session token) and authorization: add them to the request as they are.
  std::vector<HttpHeader> headers;
};

SigningResult sign(const SignableRequest& request, const Credentials& credentials, const SigningParams& params);

// The encoded, sorted query string that the signature covers; send exactly this.
std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace zevrindb::aws
