#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zevrindb::server {

// Path patterns of literal segments and "{name}" captures, each matching one
// non-empty segment. Where a literal and a capture could both match a
// segment, the literal is tried first; the capture only when the rest of the
// path fails under the literal.
class PathMatcher {
 public:
  struct Match {
    std::size_t entry;
    std::vector<std::string_view> captures;  // raw, still percent-encoded
  };

  // The entry of the pattern, new or the one already registered. Throws
  // std::invalid_argument for a malformed pattern or one whose capture name
  // clashes with another pattern's at the same place.
  std::size_t insert(std::string_view pattern);
  std::optional<Match> match(std::string_view path) const;

  const std::vector<std::string>& capture_names(std::size_t entry) const { return capture_names_[entry]; }
  std::size_t size() const noexcept { return capture_names_.size(); }

 private:
  struct Node {
    std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
    std::unique_ptr<Node> capture;
    std::string capture_name;
    std::optional<std::size_t> entry;
  };

  static bool match_from(const Node& node, const std::vector<std::string_view>& segments, std::size_t index,
                         std::vector<std::string_view>& captures, std::size_t& entry);

  Node root_;
  std::vector<std::vector<std::string>> capture_names_;
};

}  // namespace zevrindb::server
