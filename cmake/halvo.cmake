# Build helpers shared by every folder.

set(HALVO_WARNINGS -Wall -Wextra)
if(HALVO_WERROR)
  list(APPEND HALVO_WARNINGS -Werror)
endif()

if(HALVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(HALVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVO_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# halvo_library(<name> [SOURCES ...] [DEPS ...])
# A folder's library; with no sources it is an interface target that only carries its dependencies.
function(halvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${HALVO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# halvo_test(<folder> <name> SOURCES ... DEPS ...)
# One GoogleTest binary; its cases are registered with ctest as "<folder>.<Suite>.<Case>",
# so that `ctest -R <folder>` runs one folder's tests.
function(halvo_test folder name)
  if(NOT HALVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} TEST_PREFIX "${folder}." DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 300)
endfunction()

# halvo_fuzz_target(<folder> <name> SOURCE <file> CORPUS <dir> DEPS ...)
# With HALVO_FUZZ (clang) this builds a libFuzzer binary. In the test build the same entry point is
# linked with a small driver that replays every file of the seed corpus, registered as one ctest case.
function(halvo_fuzz_target folder name)
  cmake_parse_arguments(ARG "" "SOURCE;CORPUS" "DEPS" ${ARGN})
  if(HALVO_FUZZ)
    add_executable(${name} ${ARG_SOURCE})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(HALVO_TESTS)
    add_executable(${name}_replay ${ARG_SOURCE} ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay_main.cpp)
    target_compile_options(${name}_replay PRIVATE ${HALVO_WARNINGS})
    target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS})
    add_test(NAME ${folder}.fuzz_replay.${name} COMMAND ${name}_replay ${ARG_CORPUS})
  endif()
endfunction()
