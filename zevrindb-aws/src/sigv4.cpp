/*
 * Signs an AWS request with Signature Version 4. sign() reduces the request to canonical text,
 * hashes that into the string to sign, derives a key for the day, region and service, and returns
 * the signature with the headers to add. The helpers settle one spelling for path, query and
 * header values, because the service rebuilds the same text from what it receives and a difference
 * makes the signatures disagree. The request must therefore be sent as it was signed. No Host
 * header is added here, so the caller supplies it among the request headers.
 */
#include "zevrindb/aws/sigv4.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "zevrindb/aws/uri.hpp"

namespace zevrindb::aws {
namespace {

using Digest = std::array<unsigned char, 32>;

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";

// Lower-case digits, high half first: 0x1F gives "1f". Signature Version 4 expects hashes in this
// form, unlike the upper case used in percent-encoding.
std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kHex[data[i] >> 4]);
    out.push_back(kHex[data[i] & 0x0F]);
  }
  return out;
}

Digest hmac(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &size);
  return out;
}

// Views the digest's own bytes, so the digest must outlive the result.
std::string_view view(const Digest& digest) { return {reinterpret_cast<const char*>(digest.data()), digest.size()}; }

std::string lower(std::string_view text) {
  std::string out(text);
  // Handles ASCII letters alone, so the result does not depend on the locale.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Trims the ends and folds each run of spaces inside into one.
std::string canonical_value(std::string_view value) {
  std::string out;
  bool pending_space = false;
  for (const char c : value) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // Set when something has been written already, which drops leading space; a run at the end
      // is never flushed. "  a   b " gives "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

bool never_signed(std::string_view lower_name) {
  // Expects a name already in lower case. The authorization header holds the signature itself, and
  // the others may be added or rewritten by proxies on the way.
  return lower_name == "authorization" || lower_name == "user-agent" || lower_name == "x-amzn-trace-id" ||
         lower_name == "transfer-encoding";
}

// Folds "//", "." and ".." the way the Standard rules ask; keeps a trailing "/".
std::string normalised_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  // With `<=` the text after a final slash still counts as one empty segment, and then start
  // passes size() and the loop ends. "/a//b/../c/" leaves the segments a and c and gives "/a/c/".
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so the path cannot climb above "/".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : segments) {
    out.push_back('/');
    out += segment;
  }
  // Covers paths that fold to nothing, such as "/a/..", which have no trailing slash to fall back
  // on.
  if (out.empty()) return "/";
  if (path.ends_with('/')) out.push_back('/');
  return out;
}

std::string canonical_path(std::string_view path, SigningRules rules) {
  if (path.empty()) return "/";
  // S3 keys may contain "//" or ".." as plain characters, so the path is neither folded nor
  // encoded here and must arrive encoded, as s3_object_path() leaves the key. The Standard rules
  // encode whatever they are given once more: "%20" becomes "%2520".
  if (rules == SigningRules::S3) return std::string(path);
  return uri_encode(normalised_path(path), true);
}

struct Stamp {
  std::string date_time;  // 20150830T123600Z
  std::string date;       // 20150830
};

Stamp stamp(std::chrono::system_clock::time_point time) {
  // floor rather than a cast, which would round toward zero and be off for times before 1970. Both
  // strings come from this one value, so the date in the scope agrees with x-amz-date.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{seconds - days};
  Stamp s;
  s.date = fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
  s.date_time =
      fmt::format("{}T{:02}{:02}{:02}Z", s.date, hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  return s;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return hex(digest.data(), digest.size());
}

std::string canonical_query(const std::vector<std::pair<std::string, std::string>>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  // Sorted after encoding, since the order must be that of the encoded text: "[" sorts after "A",
  // but "%5B" sorts before it. Equal names are ordered by their values.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

SigningResult sign(const SignableRequest& request, const Credentials& credentials, const SigningParams& params) {
  const Stamp now = stamp(params.time);
  const std::string payload_hash = sha256_hex(request.payload);

  SigningResult result;
  // These headers are signed as well as returned, so they must be in the list before the canonical
  // headers are built.
  result.headers.push_back({"x-amz-date", now.date_time});
  if (params.rules == SigningRules::S3) result.headers.push_back({"x-amz-content-sha256", payload_hash});
  if (credentials.session_token) {
    result.headers.push_back({"x-amz-security-token", std::string(credentials.session_token->expose_secret())});
  }

  // Repeated names join their values with "," in the order given.
  std::map<std::string, std::string> canonical;
  auto add = [&](std::string_view name, std::string_view value) {
    std::string key = lower(name);
    if (never_signed(key)) return;
    // Names that differ just in case share an entry, so "X-A: 1" and "x-a: 2" become "x-a:1,2".
    auto [it, fresh] = canonical.try_emplace(std::move(key), canonical_value(value));
    if (!fresh) it->second += "," + canonical_value(value);
  };
  for (const auto& header : request.headers) {
    const std::string key = lower(header.name);
    // The signer's own headers replace any the caller set.
    if (key == "x-amz-date" || key == "x-amz-content-sha256" || key == "x-amz-security-token") continue;
    add(header.name, header.value);
  }
  for (const auto& header : result.headers) add(header.name, header.value);

  std::string header_block;
  for (const auto& [name, value] : canonical) {
    // The map yields names in sorted order, and the signed list repeats that order. The newline
    // after the last header, with the one in the format below, leaves the blank line that the
    // canonical form requires.
    header_block += name + ":" + value + "\n";
    if (!result.signed_headers.empty()) result.signed_headers.push_back(';');
    result.signed_headers += name;
  }

  result.canonical_request =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, canonical_path(request.path, params.rules),
                  canonical_query(request.query), header_block, result.signed_headers, payload_hash);
  // The same scope goes into the string to sign and the authorization header, which tells the
  // service how to derive the same key.
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", now.date, params.region, params.service);
  result.string_to_sign =
      fmt::format("{}\n{}\n{}\n{}", kAlgorithm, now.date_time, scope, sha256_hex(result.canonical_request));

  std::string secret = "AWS4";
  secret += credentials.secret_access_key.expose_secret();
  Digest key = hmac(secret, now.date);
  OPENSSL_cleanse(secret.data(), secret.size());
  // Each step uses the last digest as the key of the next HMAC. The signing scheme fixes the
  // order, and the final key is good for one day, region and service.
  for (const std::string_view part : {params.region, params.service, std::string_view("aws4_request")}) {
    const Digest next = hmac(view(key), part);
    OPENSSL_cleanse(key.data(), key.size());
    key = next;
  }
  const Digest signature = hmac(view(key), result.string_to_sign);
  OPENSSL_cleanse(key.data(), key.size());
  result.signature = hex(signature.data(), signature.size());

  // Added last: this header holds the signature, so it cannot be part of what was signed.
  result.headers.push_back(
      {"authorization", fmt::format("{} Credential={}/{}, SignedHeaders={}, Signature={}", kAlgorithm,
                                    credentials.access_key_id, scope, result.signed_headers, result.signature)});
  return result;
}

}  // namespace zevrindb::aws
