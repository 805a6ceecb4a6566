# cmake -DSOURCE_DIR=... -DOUTPUT=... -P BuildIdentity.cmake
# Writes the source that states which checkout a build came from: the commit
# and the time of the build that first saw it. Rewritten only when the commit
# changes, so a rebuild of the same commit relinks nothing. SOURCE_DATE_EPOCH,
# when set, is the build time (reproducible builds); outside a git checkout the
# fields keep their placeholders.
set(_commit "0000000")
find_program(_git git)
if(_git)
  execute_process(COMMAND "${_git}" -C "${SOURCE_DIR}" rev-parse --short=7 HEAD
    OUTPUT_VARIABLE _head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _rc)
  if(_rc EQUAL 0 AND _head MATCHES "^[0-9a-f]+$")
    set(_commit "${_head}")
  endif()
endif()
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" _old)
  if(_old MATCHES "kBuildCommit = \"${_commit}\"" AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    return()
  endif()
endif()
if(_commit STREQUAL "0000000" AND NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_time "2026-01-01T00:00:00Z")
else()
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
  string(TIMESTAMP _time "%Y-%m-%dT%H:%M:%SZ" UTC)
endif()
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "#include \"zevrindb/core/app_version.hpp\"

namespace zevrindb::core {

const std::string_view kBuildCommit = \"${_commit}\";
const std::string_view kBuildTime = \"${_time}\";

}  // namespace zevrindb::core
")
