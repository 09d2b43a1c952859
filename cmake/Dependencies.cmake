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
# USB transport of the link library.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
# HTTP client of the device gate, the emulator's gate service and the tests' stand-ins. The
# package's compile definitions (SSL, zlib, brotli) must match how the library was built.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Stack traces of the crash handler (backward-cpp) resolve symbols through libdw.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
find_path(BACKWARD_INCLUDE_DIR backward.hpp REQUIRED)
find_package(OpenCV REQUIRED)
# Header-only; used inside the library only (tracker filters, rotation vectors, homographies).
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
# Debian ships no CMake package for protobuf: FindProtobuf gives protoc and protobuf_generate.
find_package(Protobuf 3.21 REQUIRED)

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

# The viewer's websocket server: Boost.Beast over Boost.Asio (header-only), TLS through OpenSSL.
find_package(Boost 1.74 REQUIRED)
find_package(OpenSSL REQUIRED)
