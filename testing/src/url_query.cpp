#include "zevrindb/testing/url_query.hpp"

#include <boost/url/parse.hpp>

namespace zevrindb::testing {

std::vector<std::pair<std::string, std::string>> url_query_pairs(std::string_view url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return pairs;
  for (const auto& param : parsed->params()) pairs.emplace_back(param.key, param.has_value ? param.value : "");
  return pairs;
}

}  // namespace zevrindb::testing
