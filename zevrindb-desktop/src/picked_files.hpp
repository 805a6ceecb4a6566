#pragma once

#include <expected>
#include <set>
#include <string>
#include <string_view>

namespace zevrindb_desktop {

// The files the page may read and write: only those the user chose in an
// open or save dialog during this run, named exactly as the dialog gave
// them. A path stored from an earlier run is not among them; the page has
// to ask again (a save dialog proposed on that path). Main thread only.
class PickedFiles {
 public:
  void grant(std::string path);
  bool granted(std::string_view path) const;

  // The whole file as text; it must be a regular file holding UTF-8.
  std::expected<std::string, std::string> read_text(std::string_view path) const;
  // Replaces the file's content in one step: a reader sees the old content
  // or the new, never a part. A link is followed; the file keeps its mode.
  std::expected<void, std::string> write_text(std::string_view path, std::string_view contents) const;

 private:
  std::set<std::string, std::less<>> paths_;
};

// The run's picks.
PickedFiles& picked_files();

// Reading and writing without the pick check, for the class above.
std::expected<std::string, std::string> read_text_file(const std::string& path);
std::expected<void, std::string> replace_file_content(const std::string& path, std::string_view contents);

}  // namespace zevrindb_desktop
