# Shared compile flags and a helper that turns one folder into a library plus its test binary.

add_library(kwd_flags INTERFACE)
target_compile_options(kwd_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Wno-missing-field-initializers)
# GCC 12 reports string concatenations inside libstdc++ as overlapping copies at -O3 (a known false
# positive of that release, fixed in GCC 13).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(kwd_flags INTERFACE -Wno-restrict)
endif()
if(KWD_WERROR)
  target_compile_options(kwd_flags INTERFACE -Werror)
endif()
if(KWD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Coverage feedback for libFuzzer in every object of a fuzz build (the fuzz programs add the driver).
if(KWD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# Clang before 19 implements what libstdc++'s <expected> needs but still announces the older concepts
# level, which hides std::expected; announce the level it implements.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()

# Build settings (see the top-level CMakeLists) as compile definitions.
add_library(kwd_build_settings INTERFACE)
target_compile_definitions(kwd_build_settings INTERFACE
  KWD_DEFAULT_API_BASE="${KORVANE_API_BASE}"
  KWD_DEFAULT_WEB_BASE="${KORVANE_WEB_BASE}"
  KWD_DEFAULT_UPDATE_HOST="${KORVANE_UPDATE_HOST}"
  KWD_DEFAULT_PING_URL="${KORVANE_PING_URL}"
  KWD_VERSION="${PROJECT_VERSION}")

# kwd_module(NAME DIR <dir> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [TEST_DEPS ...])
# Library from <dir>/*.cpp (recursively, tests/ excluded) whose headers live in <dir>/include: a module
# sees only the headers of the modules it links, so the layers are kept by the build. Test binary
# NAME_tests from <dir>/tests/*_test.cpp when any exist; tests may also share the helpers of other
# modules' tests/ folders (included as "<module>/tests/...").
function(kwd_module name)
  cmake_parse_arguments(M "" "DIR" "PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  foreach(ex ${M_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(NOT EXISTS ${M_DIR}/include)
    message(FATAL_ERROR "module ${name}: its headers belong in ${M_DIR}/include")
  endif()
  target_include_directories(${name} ${scope} ${M_DIR}/include)
  target_link_libraries(${name} ${scope} ${M_PUBLIC_DEPS})
  if(srcs)
    target_link_libraries(${name} PRIVATE kwd_flags ${M_PRIVATE_DEPS})
  endif()
  if(KWD_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${M_DIR}/tests/*.cpp)
    if(tests)
      add_executable(${name}_tests ${tests})
      target_link_libraries(${name}_tests PRIVATE ${name} kwd_flags ${M_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
      target_compile_definitions(${name}_tests PRIVATE KWD_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KWD_BINARY_DIR="${CMAKE_BINARY_DIR}")
      gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
  endif()
endfunction()
