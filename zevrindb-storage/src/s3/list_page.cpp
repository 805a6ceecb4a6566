/*
 * Turns the XML of an S3 listing into a ListPage; a body that does not parse, or has another root
 * element, gives an error text instead of a page.
 */
#include "s3/list_page.hpp"

#include <pugixml.hpp>

namespace zevrindb::storage::detail {

std::expected<ListPage, std::string> parse_list_page(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return std::unexpected(std::string("unreadable listing: ") + parsed.description());
  const pugi::xml_node root = doc.child("ListBucketResult");
  if (!root) return std::unexpected(std::string("unreadable listing: no ListBucketResult element"));
  ListPage page;
  for (const pugi::xml_node contents : root.children("Contents")) {
    const pugi::xml_node key = contents.child("Key");
    if (!key) continue;
    page.keys.emplace_back(key.child_value());
  }
  // child_value gives an empty string for an absent element, so a page without IsTruncated counts
  // as the last one.
  page.truncated = std::string_view(root.child_value("IsTruncated")) == "true";
  if (const pugi::xml_node token = root.child("NextContinuationToken"); token && *token.child_value() != '\0') {
    page.next_token = token.child_value();
  }
  return page;
}

}  // namespace zevrindb::storage::detail
