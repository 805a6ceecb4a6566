#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::storage::detail {

// One page of a ListObjectsV2 answer.
struct ListPage {
  std::vector<std::string> keys;  // in the page's order; objects without a Key are left out
  bool truncated = false;
  std::optional<std::string> next_token;
};

// The reason is in our words; it never quotes the body.
std::expected<ListPage, std::string> parse_list_page(std::string_view xml);

}  // namespace zevrindb::storage::detail
