/*
 * Stores objects in an S3 bucket under an optional key prefix. create settles credentials, region
 * and address once; an address error is kept in address_ rather than returned, and each operation
 * checks it before sending. Operations map the caller's key with object_key, build the request in
 * a plain function, and await send_on_pool, which runs the blocking client off the coroutine's
 * thread. list follows continuation tokens until the last page and hands back keys without the
 * store's prefix.
 */
#include "zevrindb/storage/s3_storage.hpp"

#include <fmt/format.h>

#include "s3/blocking_send.hpp"
#include "s3/list_page.hpp"
#include "zevrindb/aws/region.hpp"
#include "zevrindb/aws/uri.hpp"
#include "zevrindb/core/logging.hpp"

namespace zevrindb::storage {
namespace {

namespace logging = core::logging;
using core::ZevrinDbError;

constexpr std::string_view kS3LogTarget = "zevrindb_storage::s3";

ZevrinDbError s3_failure(std::string_view what, std::string_view key, const aws::AwsError& error) {
  return ZevrinDbError::internal(fmt::format("S3 {} '{}': {}", what, key, error.describe()));
}

// Requests and log lines are put together outside the coroutines: GCC 12
// destroys the temporaries of braced lists inside a coroutine body twice.
aws::AwsRequest object_request(std::string method, const aws::S3Address& address, std::string_view object) {
  aws::AwsRequest request;
  request.method = std::move(method);
  request.endpoint = address.endpoint;
  request.path = aws::s3_object_path(address.bucket_path, object);
  return request;
}

// The bytes are copied into the request body, so the caller's data stays whole and write can still
// log its size after the upload. The same content type and server-side encryption headers go with
// every object.
aws::AwsRequest put_request(const aws::S3Address& address, std::string_view object, const core::StorageBytes& data) {
  aws::AwsRequest request = object_request("PUT", address, object);
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back({"x-amz-server-side-encryption", "AES256"});
  request.body.assign(data.begin(), data.end());
  return request;
}

aws::AwsRequest list_request(const aws::S3Address& address, const std::string& prefix,
                             const std::optional<std::string>& token) {
  aws::AwsRequest request;
  request.method = "GET";
  request.endpoint = address.endpoint;
  // An HTTP request path cannot be empty, so listing at an address without a bucket path asks for
  // the root.
  request.path = address.bucket_path.empty() ? "/" : address.bucket_path;
  request.query.emplace_back("list-type", "2");
  request.query.emplace_back("prefix", prefix);
  if (token) request.query.emplace_back("continuation-token", *token);
  return request;
}

void log_written(const std::string& object, std::size_t size) {
  logging::debug(kS3LogTarget, "S3: wrote object", {logging::field("key", object), logging::field("bytes", size)});
}

void log_deleted(const std::string& object) {
  logging::debug(kS3LogTarget, "S3: deleted object", {logging::field("key", object)});
}

// Only an answer from the service can mean that the object is absent. Other kinds of error must
// not count, or read would report an unreachable store as a missing object.
bool absent(const aws::AwsError& error) {
  return error.kind == aws::AwsErrorKind::Service && (error.code == "NoSuchKey" || error.status == 404);
}

}  // namespace

S3Storage::S3Storage(std::string bucket, std::string prefix, std::expected<aws::S3Address, aws::AwsError> address,
                     std::shared_ptr<const aws::AwsClient> client)
    : bucket_(std::move(bucket)),
      prefix_(std::move(prefix)),
      address_(std::move(address)),
      client_(std::move(client)) {}

// Trailing slashes are dropped from the prefix because object_key and backend_location add their
// own: "data//" becomes "data", and key "a.json" maps to "data/a.json". A missing region or bad
// address does not fail here; the store is still built, and its operations return the stored
// error.
boost::asio::awaitable<std::expected<std::shared_ptr<S3Storage>, ZevrinDbError>> S3Storage::create(
    std::string bucket, std::string prefix, std::optional<std::string> region, S3Options options) {
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();

  aws::ClientConfig config;
  config.signing_name = "s3";
  config.rules = aws::SigningRules::S3;
  config.no_region = aws::no_region_error("ZEVRINDB_S3_REGION");
  // Credentials passed in the options win; the default chain is used only when they are unset.
  config.credentials = options.credentials ? options.credentials : aws::default_credentials_chain();
  config.transport = options.transport;
  config.retry = options.retry;

  // Starts as the no-region error, which stays when resolve_region succeeds but finds no region; a
  // failed lookup puts its own error in place.
  std::expected<aws::S3Address, aws::AwsError> address = std::unexpected(config.no_region);
  aws::RegionSettings region_settings;
  region_settings.explicit_region = std::move(region);
  region_settings.explicit_source = "ZEVRINDB_S3_REGION";
  auto resolved = aws::resolve_region(region_settings);
  if (!resolved) {
    address = std::unexpected(resolved.error());
  } else if (*resolved) {
    config.region = **resolved;
    address = aws::resolve_s3_address(bucket, *config.region);
  }
  auto client = std::make_shared<const aws::AwsClient>(std::move(config));
  co_return std::shared_ptr<S3Storage>(
      new S3Storage(std::move(bucket), std::move(prefix), std::move(address), std::move(client)));
}

// An empty key still gets the slash: with prefix "data" it gives "data/", so listing everything
// does not also match "database/x".
std::string S3Storage::object_key(std::string_view key) const {
  if (prefix_.empty()) return std::string(key);
  return fmt::format("{}/{}", prefix_, key);
}

std::string S3Storage::backend_location() const {
  return prefix_.empty() ? fmt::format("s3://{}", bucket_) : fmt::format("s3://{}/{}", bucket_, prefix_);
}

S3Storage::Result<std::optional<core::StorageBytes>> S3Storage::read(std::string key) {
  const std::string object = object_key(key);
  if (!address_) co_return std::unexpected(s3_failure("read", object, address_.error()));
  auto response = co_await detail::send_on_pool(client_, object_request("GET", *address_, object));
  if (!response) {
    const aws::AwsError& error = response.error();
    // An absent object is a normal answer, an empty optional, not an error.
    if (absent(error)) co_return std::nullopt;
    if (error.kind == aws::AwsErrorKind::Body) {
      co_return std::unexpected(ZevrinDbError::internal(fmt::format("S3 read body: {}", error.describe())));
    }
    co_return std::unexpected(s3_failure("read", object, error));
  }
  const std::string& body = response->body;
  co_return core::StorageBytes(body.begin(), body.end());
}

S3Storage::Result<void> S3Storage::write(std::string key, core::StorageBytes data) {
  const std::string object = object_key(key);
  if (!address_) co_return std::unexpected(s3_failure("write", object, address_.error()));
  auto response = co_await detail::send_on_pool(client_, put_request(*address_, object, data));
  if (!response) co_return std::unexpected(s3_failure("write", object, response.error()));
  log_written(object, data.size());
  co_return std::expected<void, ZevrinDbError>{};
}

S3Storage::Result<void> S3Storage::delete_(std::string key) {
  const std::string object = object_key(key);
  if (!address_) co_return std::unexpected(s3_failure("delete", object, address_.error()));
  auto response = co_await detail::send_on_pool(client_, object_request("DELETE", *address_, object));
  // S3 answers with success when the key does not exist, so deleting twice is no error and is
  // logged both times.
  if (!response) co_return std::unexpected(s3_failure("delete", object, response.error()));
  log_deleted(object);
  co_return std::expected<void, ZevrinDbError>{};
}

S3Storage::Result<bool> S3Storage::exists(std::string key) {
  const std::string object = object_key(key);
  if (!address_) co_return std::unexpected(s3_failure("exists", object, address_.error()));
  auto response = co_await detail::send_on_pool(client_, object_request("HEAD", *address_, object));
  if (response) co_return true;
  const aws::AwsError& error = response.error();
  // A HEAD answer carries no body, so there is no error code to read from it and the status alone
  // decides.
  if (error.kind == aws::AwsErrorKind::Service && error.status == 404) co_return false;
  co_return std::unexpected(s3_failure("exists", object, error));
}

S3Storage::Result<std::vector<std::string>> S3Storage::list(std::string prefix) {
  const std::string request_prefix = object_key(prefix);
  if (!address_) co_return std::unexpected(s3_failure("list", request_prefix, address_.error()));
  // With prefix "data" the service returns "data/a/1.json" and the caller gets "a/1.json", a key
  // that read and write accept as it is.
  const std::string strip = prefix_.empty() ? std::string() : prefix_ + "/";
  std::vector<std::string> keys;
  std::optional<std::string> token;
  for (;;) {
    auto response = co_await detail::send_on_pool(client_, list_request(*address_, request_prefix, token));
    // A failure on a later page drops the keys collected so far, so a caller never takes a partial
    // listing for a complete one.
    if (!response) co_return std::unexpected(s3_failure("list", request_prefix, response.error()));
    auto page = detail::parse_list_page(response->body);
    if (!page) {
      co_return std::unexpected(ZevrinDbError::internal(fmt::format("S3 list '{}': {}", request_prefix, page.error())));
    }
    for (std::string& key : page->keys) {
      if (!strip.empty() && key.starts_with(strip)) key.erase(0, strip.size());
      keys.push_back(std::move(key));
    }
    if (!page->truncated) break;
    // Asking again without a token would start over from the first page, forever.
    if (!page->next_token) {
      co_return std::unexpected(ZevrinDbError::internal(
          fmt::format("S3 list '{}': truncated listing without continuation token", request_prefix)));
    }
    token = std::move(page->next_token);
  }
  co_return keys;
}

}  // namespace zevrindb::storage
