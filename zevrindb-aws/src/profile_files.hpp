#pragma once

// The shared AWS `config` and `credentials` files. Profiles are read fresh
// each time they are needed and their values wiped when dropped: the
// credentials file holds secret keys.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "zevrindb/base/settings.hpp"

namespace zevrindb::aws::detail {

struct Profile {
  Profile() = default;
  Profile(const Profile&) = default;
  Profile& operator=(const Profile&) = default;
  ~Profile();

  std::map<std::string, std::string, std::less<>> properties;
  std::optional<std::string_view> get(std::string_view key) const;
};

class ProfileFiles {
 public:
  // AWS_CONFIG_FILE / AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/config and
  // ~/.aws/credentials ("~" is HOME). A missing file is an empty one.
  static ProfileFiles load();
  // Config-file sections are "[default]" and "[profile NAME]", credentials-file
  // sections "[NAME]"; for one profile the credentials file wins key by key.
  static ProfileFiles parse(std::string_view config_text, std::string_view credentials_text);

  const Profile* find(std::string_view name) const;
  // "FILE1 or FILE2", for messages.
  const std::string& locations() const { return locations_; }

 private:
  std::map<std::string, Profile, std::less<>> profiles_;
  std::string locations_ = "the shared config and credentials files";
};

// The profile passed in, else AWS_PROFILE, else "default".
std::string profile_name(const std::optional<std::string>& chosen);

// The whole file, read without stream buffers so that no unwiped copy of a
// secret stays behind; none when it cannot be opened.
std::optional<std::string> read_secret_file(const std::string& path);

// The value of an environment variable; empty counts as unset.
std::optional<std::string> env_value(base::Setting setting);

}  // namespace zevrindb::aws::detail
