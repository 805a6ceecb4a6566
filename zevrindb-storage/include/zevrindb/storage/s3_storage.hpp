#pragma once

// The storage back end that keeps each document as one object in an S3
// bucket, under an optional key prefix. Objects are written as
// "application/json" with server-side encryption "AES256"; a missing object
// reads as absent. Requests go through the AWS library (credentials from its
// default chain, region from the argument or AWS_REGION, AWS_DEFAULT_REGION or
// the profile, endpoint from AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL), each on
// the blocking pool with a connect and a whole-request time-out and up to three
// attempts. Every failure is `Internal` with a text that names the operation
// and the object key and never holds a key, token or signature.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevrindb/aws/client.hpp"
#include "zevrindb/aws/credentials.hpp"
#include "zevrindb/aws/endpoint.hpp"
#include "zevrindb/core/error.hpp"
#include "zevrindb/core/traits/storage.hpp"

namespace zevrindb::storage {

// What callers other than storage selection may change (tests use short
// time-outs and their own credentials).
struct S3Options {
  aws::TransportOptions transport;
  aws::RetryOptions retry;
  // None: the AWS library's default chain.
  std::shared_ptr<aws::CredentialsProvider> credentials;
};

class S3Storage final : public core::StorageBackend {
 public:
  // Contacts no server: a wrong bucket, region or missing credentials show as
  // failures of later operations. Every trailing "/" of the prefix is dropped.
  static boost::asio::awaitable<std::expected<std::shared_ptr<S3Storage>, core::ZevrinDbError>> create(
      std::string bucket, std::string prefix, std::optional<std::string> region, S3Options options = {});

  Result<std::optional<core::StorageBytes>> read(std::string key) override;
  Result<void> write(std::string key, core::StorageBytes data) override;
  // A missing key is whatever the service answers (success for S3).
  Result<void> delete_(std::string key) override;
  // Every key below the prefix at any depth, page after page in the service's order.
  Result<std::vector<std::string>> list(std::string prefix) override;
  Result<bool> exists(std::string key) override;

  std::string_view backend_name() const override { return "s3"; }
  // "s3://bucket/prefix", or "s3://bucket" without a prefix.
  std::string backend_location() const override;

  const std::string& bucket() const noexcept { return bucket_; }
  const std::string& prefix() const noexcept { return prefix_; }
  // The object key of a storage key: "prefix/key", or the key itself.
  std::string object_key(std::string_view key) const;

 private:
  S3Storage(std::string bucket, std::string prefix, std::expected<aws::S3Address, aws::AwsError> address,
            std::shared_ptr<const aws::AwsClient> client);

  std::string bucket_;
  std::string prefix_;
  // The bucket's address, or the configuration error every request reports.
  std::expected<aws::S3Address, aws::AwsError> address_;
  std::shared_ptr<const aws::AwsClient> client_;
};

}  // namespace zevrindb::storage
