# What a build for Windows (cross-compiled with MinGW-w64) takes in place of the Linux packages.
# The window is the WebView2 platform layer (app/platform/windows); no benchmarks.
set(BREVONA_GUI ON CACHE BOOL "" FORCE)
set(BREVONA_BENCH OFF CACHE BOOL "" FORCE)

# zlib from Debian's MinGW package, linked in.
set(ZLIB_USE_STATIC_LIBS ON)

# nlohmann-json is headers only: the Linux package's headers, copied so that no other Linux header
# folder reaches the cross compiler.
set(brevona_json_include "${CMAKE_BINARY_DIR}/third_party/include")
if(NOT EXISTS "${brevona_json_include}/nlohmann/json.hpp")
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json.hpp is missing (Debian: nlohmann-json3-dev)")
  endif()
  file(COPY /usr/include/nlohmann DESTINATION "${brevona_json_include}")
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${brevona_json_include}"
  INTERFACE_INCLUDE_DIRECTORIES "${brevona_json_include}")
set(nlohmann_json_FOUND TRUE)

# googletest built from Debian's source (libgtest-dev) with the cross compiler, for the tests.
function(brevona_windows_gtest)
  if(TARGET GTest::gtest)
    return()
  endif()
  if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
    message(FATAL_ERROR "/usr/src/googletest is missing (Debian: libgtest-dev)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  set(GTest_FOUND TRUE PARENT_SCOPE)
endfunction()

# Tests run under Wine: a private prefix in the build folder, Wine's own messages off.
set(BREVONA_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
find_program(BREVONA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(BREVONA_WINE NAMES wine64 wine)
if(BREVONA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;WINEPREFIX=${BREVONA_WINE_PREFIX};WINEDEBUG=-all;${BREVONA_WINE}")
endif()
