#pragma once

// The JSON records that the query and row-write routes read from the raw
// body themselves; a body that cannot be read to its end within 1 MiB gets
// its `body_refusal`.

#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "routes/answers.hpp"
#include "zevrindb/core/json/reader.hpp"

namespace zevrindb::server::routes {

// A record that does not parse is the Query kind "Invalid request body: "
// followed by the reader's description, which names the field at fault.
template <core::json::JsonReadable T>
boost::asio::awaitable<Expected<T>> read_record(Request& request, OverLimit over = OverLimit::Request) {
  if (auto read = co_await request.read_body(kOneMebibyte); !read) {
    co_return std::unexpected(body_refusal(request, read.error(), kOneMebibyte, over));
  }
  auto record = core::json::from_text<T>(request.body());
  if (!record)
    co_return std::unexpected(core::ZevrinDbError::query("Invalid request body: " + record.error().with_path()));
  co_return std::move(*record);
}

}  // namespace zevrindb::server::routes
