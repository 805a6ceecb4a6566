#pragma once

// Runs a blocking AWS request on the shared blocking pool and resumes the
// caller, so no thread of the run time waits for the network. The pool
// belongs to no run time, so a back end built on a short-lived run time keeps
// working on the next one.

#include <expected>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "zevrindb/aws/client.hpp"

namespace zevrindb::storage::detail {

boost::asio::awaitable<std::expected<aws::HttpResponse, aws::AwsError>> send_on_pool(
    std::shared_ptr<const aws::AwsClient> client, aws::AwsRequest request);

}  // namespace zevrindb::storage::detail
