# Every dependency comes from Debian packages (scripts/install-deps.sh); nothing is vendored.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(LibArchive REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(BZip2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
# Stack traces of the crash handler (backward-cpp) resolve symbols through libdw.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
find_path(BACKWARD_INCLUDE_DIR backward.hpp REQUIRED)
find_package(OpenCV REQUIRED)

# libnop is header-only and ships no CMake package.
find_path(NOP_INCLUDE_DIR nop/serializer.h REQUIRED)
add_library(nop INTERFACE)
target_include_directories(nop SYSTEM INTERFACE ${NOP_INCLUDE_DIR})

if(TARVIK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARVIK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
