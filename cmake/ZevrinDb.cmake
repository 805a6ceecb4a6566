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
