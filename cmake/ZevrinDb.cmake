include_guard(GLOBAL)

# zevrindb_component(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library with its public headers under include/.
function(zevrindb_component target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  if(ARG_DEPS)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${target} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# zevrindb_link_build_identity(<program>): the program reports the checkout it
# was built from (see cmake/BuildIdentity.cmake).
function(zevrindb_link_build_identity program)
  target_sources(${program} PRIVATE $<TARGET_OBJECTS:zevrindb_build_identity>)
endfunction()

# zevrindb_tests(<name> LABEL unit|integration|e2e SOURCES ... DEPS ...
#                [LOCKED_TESTS <gtest filter> RESOURCE_LOCK <name>])
# One GoogleTest program; each test case becomes a CTest test with the label.
# The cases matching LOCKED_TESTS also hold the CTest resource lock, so they
# never run beside other holders of it (in any program).
function(zevrindb_tests name)
  if(NOT ZEVRINDB_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;ONLY_WITH;LOCKED_TESTS;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/testing/include")
  # Tests of a server that cannot run on this machine (ONLY_WITH names the
  # variable that points at one) are built always but run only where the
  # variable was set when the build was configured.
  if(ARG_ONLY_WITH AND "$ENV{${ARG_ONLY_WITH}}" STREQUAL "")
    return()
  endif()
  include(GoogleTest)
  if(ARG_LOCKED_TESTS)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "-${ARG_LOCKED_TESTS}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "${ARG_LOCKED_TESTS}"
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# _zevrindb_sources(<target> <pattern> <out>): the absolute paths of the target's
# sources whose names match <pattern>, sorted; empty for a target that compiles nothing.
function(_zevrindb_sources target pattern out)
  set(_all "")
  get_target_property(_type ${target} TYPE)
  if(_type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    get_target_property(_sources ${target} SOURCES)
    get_target_property(_dir ${target} SOURCE_DIR)
    foreach(_src IN LISTS _sources)
      if(_src MATCHES "\\$<" OR NOT _src MATCHES "${pattern}")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH _src BASE_DIRECTORY "${_dir}" OUTPUT_VARIABLE _abs)
      list(APPEND _all "${_abs}")
    endforeach()
    list(SORT _all)
  endif()
  set(${out} "${_all}" PARENT_SCOPE)
endfunction()

# zevrindb_unity_sources(<target>)
# Compiles the target's C++ sources in batches: each batch is one translation unit
# that includes its sources by a path relative to the build folder, so the batch
# compiles the same in every clone and comes from the compile cache. Boost.Asio's
# and the JSON library's templates are then parsed and instantiated once a batch
# instead of once a file, which makes a cold build several times cheaper.
# A source with compile settings of its own, a generated one, or one marked
# SKIP_UNITY_BUILD_INCLUSION (its file-local names clash with a neighbour's) is
# compiled alone. Batches are cut from the sorted list of all C++ sources, so
# marking one source changes only its own batch.
# Both programs name it: the desktop files its keychain items under it, and the
# sidecar keeps apart from it.
set(ZEVRINDB_BUNDLE_ID "com.zevrin.zevrindb" CACHE STRING "The application's bundle identifier: the keychain service name")

set(ZEVRINDB_UNITY_BATCH 16 CACHE STRING "Sources per batched translation unit (0: one per source)")
function(zevrindb_unity_sources target)
  if(NOT ZEVRINDB_UNITY_BATCH GREATER 1)
    return()
  endif()
  _zevrindb_sources(${target} "\\.(cpp|cc|cxx)$" _all)
  get_target_property(_bindir ${target} BINARY_DIR)
  set(_unity_dir "${_bindir}/unity/${target}")
  set(_index 0)
  set(_batches "")
  set(_batched "")
  foreach(_abs IN LISTS _all)
    math(EXPR _batch "${_index} / ${ZEVRINDB_UNITY_BATCH}")
    math(EXPR _index "${_index} + 1")
    # A source two targets share (one batched it already) is batched again here.
    get_source_file_property(_alone "${_abs}" TARGET_DIRECTORY ${target} ZEVRINDB_BATCHED)
    if(NOT _alone)
      foreach(_prop GENERATED SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_DEFINITIONS COMPILE_OPTIONS
                    COMPILE_FLAGS INCLUDE_DIRECTORIES OBJECT_DEPENDS SKIP_PRECOMPILE_HEADERS)
        get_source_file_property(_value "${_abs}" TARGET_DIRECTORY ${target} ${_prop})
        if(_value)
          set(_alone TRUE)
          break()
        endif()
      endforeach()
      if(_alone)
        continue()
      endif()
    endif()
    file(RELATIVE_PATH _rel "${_unity_dir}" "${_abs}")
    string(APPEND _content_${_batch} "#include \"${_rel}\"\n")
    list(APPEND _batches ${_batch})
    list(APPEND _batched "${_abs}")
  endforeach()
  list(LENGTH _batched _count)
  if(_count LESS 2)
    return()
  endif()
  list(REMOVE_DUPLICATES _batches)
  set(_written "")
  foreach(_batch IN LISTS _batches)
    file(CONFIGURE OUTPUT "${_unity_dir}/batch_${_batch}.cpp" CONTENT "${_content_${_batch}}" @ONLY)
    list(APPEND _written "${_unity_dir}/batch_${_batch}.cpp")
  endforeach()
  set_source_files_properties(${_batched} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON ZEVRINDB_BATCHED ON)
  # Included sources count as headers, so coroutine frames of file-local types
  # would draw a linkage warning that compiling them one by one never gives.
  set_source_files_properties(${_written} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  target_sources(${target} PRIVATE ${_written})
endfunction()

# Calls <function>(<target>) for every target defined in <dir> and below it.
function(zevrindb_each_target dir function)
  get_property(_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_target IN LISTS _targets)
    cmake_language(CALL ${function} ${_target})
  endforeach()
  get_property(_subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(_sub IN LISTS _subdirs)
    zevrindb_each_target("${_sub}" ${function})
  endforeach()
endfunction()
