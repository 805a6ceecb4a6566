#include "path_matcher.hpp"

#include <stdexcept>

namespace zevrindb::server {
namespace {

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

std::size_t PathMatcher::insert(std::string_view pattern) {
  if (!pattern.starts_with('/'))
    throw std::invalid_argument("route pattern must start with '/': " + std::string(pattern));
  Node* node = &root_;
  std::vector<std::string> names;
  for (auto segment : split_segments(pattern)) {
    if (segment.empty()) throw std::invalid_argument("empty segment in route pattern " + std::string(pattern));
    if (segment.starts_with('{') && segment.ends_with('}') && segment.size() > 2) {
      const std::string name(segment.substr(1, segment.size() - 2));
      if (!node->capture) {
        node->capture = std::make_unique<Node>();
        node->capture_name = name;
      } else if (node->capture_name != name) {
        throw std::invalid_argument("capture {" + name + "} clashes with {" + node->capture_name + "} in " +
                                    std::string(pattern));
      }
      names.push_back(name);
      node = node->capture.get();
      continue;
    }
    if (segment.find_first_of("{}") != std::string_view::npos) {
      throw std::invalid_argument("malformed segment in route pattern " + std::string(pattern));
    }
    auto& child = node->literals[std::string(segment)];
    if (!child) child = std::make_unique<Node>();
    node = child.get();
  }
  if (!node->entry) {
    node->entry = capture_names_.size();
    capture_names_.push_back(std::move(names));
  }
  return *node->entry;
}

bool PathMatcher::match_from(const Node& node, const std::vector<std::string_view>& segments, std::size_t index,
                             std::vector<std::string_view>& captures, std::size_t& entry) {
  if (index == segments.size()) {
    if (!node.entry) return false;
    entry = *node.entry;
    return true;
  }
  const auto segment = segments[index];
  if (auto literal = node.literals.find(segment); literal != node.literals.end()) {
    if (match_from(*literal->second, segments, index + 1, captures, entry)) return true;
  }
  if (node.capture && !segment.empty()) {
    captures.push_back(segment);
    if (match_from(*node.capture, segments, index + 1, captures, entry)) return true;
    captures.pop_back();
  }
  return false;
}

std::optional<PathMatcher::Match> PathMatcher::match(std::string_view path) const {
  if (!path.starts_with('/')) return std::nullopt;
  Match result{0, {}};
  if (!match_from(root_, split_segments(path), 0, result.captures, result.entry)) return std::nullopt;
  return result;
}

}  // namespace zevrindb::server
