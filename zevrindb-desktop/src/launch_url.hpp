#pragma once

#include <filesystem>
#include <string>

namespace zevrindb_desktop {

// The file in the data directory that holds the running headless program's
// address with its launch key, so a user who lost the printed line can get
// back in: mode 0600, written at start, removed at exit.
std::filesystem::path launch_url_path(const std::filesystem::path& data_dir);
void write_launch_url(const std::filesystem::path& data_dir, const std::string& address);
void remove_launch_url(const std::filesystem::path& data_dir);

// Prints the address on a line of its own on standard error, and on standard
// output too when that is another file (a pipe to a script); a failed write is
// ignored.
void print_address(const std::string& address);

// The address again on standard error, once start-up has logged what it logs
// after the first line, so that a terminal's last line is where to go.
void repeat_address(const std::string& address);

}  // namespace zevrindb_desktop
