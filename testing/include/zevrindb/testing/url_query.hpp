#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zevrindb::testing {

// The query of a URL as form-decoded name and value pairs, in order ("+" is
// a space); none when the text is no URL.
std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view url);

}  // namespace zevrindb::testing
