# Every dependency comes from Debian packages (scripts/install-deps.sh); nothing is vendored.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# Logging. Sanitizer builds compile spdlog and fmt from their headers, so the pool thread's
# hand-over of a line to the sinks, and the sinks themselves, are instrumented like our code:
# a prebuilt library's synchronisation is invisible to ThreadSanitizer, and a suppression of
# it would hide races in our own sinks. spdlog's implementation is then compiled once, into the
# library with its symbols exported (src/utility/logging/SpdlogImplementation.cpp), and every
# other unit uses it as it would use libspdlog's: compiled inline into each unit under hidden
# visibility, the library and each program would have a logger registry of their own.
add_library(tarvik_logging INTERFACE)
if(TARVIK_SANITIZE)
  target_compile_definitions(tarvik_logging INTERFACE SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY=1 SPDLOG_COMPILED_LIB
                                                      SPDLOG_SHARED_LIB)
  target_link_libraries(tarvik_logging INTERFACE Threads::Threads)
else()
  target_link_libraries(tarvik_logging INTERFACE fmt::fmt spdlog::spdlog)
endif()
find_package(nlohmann_json 3.11 REQUIRED)
find_package(LibArchive REQUIRED)
find_package(LibLZMA REQUIRED)
find_package(BZip2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
# Model descriptions and the model cache's metadata files.
find_package(yaml-cpp REQUIRED)
# USB transport of the link library.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
# HTTP client of the device gate, the emulator's gate service and the tests' stand-ins. The
# package's compile definitions (SSL, zlib, brotli) must match how the library was built.
# TARVIK_HTTPLIB_INCLUDE_DIRS, _CFLAGS_OTHER and _LINK_LIBRARIES are for the few files that use
# it; tarvik_httplib carries all three.
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
set(TARVIK_HTTPLIB_CFLAGS_OTHER ${CPP_HTTPLIB_CFLAGS_OTHER})
if(TARVIK_SANITIZE)
  # Sanitizer builds compile it from the single header of Debian's source package of the same
  # version (scripts/httplib-source.sh): its worker threads hand each request to our handlers,
  # which ThreadSanitizer sees only when the library is instrumented too. The prebuilt library
  # must then not be linked, or two copies of it would meet in one process.
  set(tarvik_httplib_dir ${PROJECT_BINARY_DIR}/httplib-source)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/httplib-source.sh ${tarvik_httplib_dir}
    RESULT_VARIABLE tarvik_httplib_fetched)
  if(NOT tarvik_httplib_fetched EQUAL 0)
    message(FATAL_ERROR "scripts/httplib-source.sh could not unpack cpp-httplib's source package")
  endif()
  pkg_check_modules(TARVIK_BROTLI REQUIRED libbrotlienc libbrotlidec)
  # A system directory, searched before /usr/include (whose httplib.h declares only), whose
  # header's warnings are not ours.
  list(APPEND TARVIK_HTTPLIB_CFLAGS_OTHER -isystem ${tarvik_httplib_dir})
  set(TARVIK_HTTPLIB_INCLUDE_DIRS "")
  set(TARVIK_HTTPLIB_LINK_LIBRARIES OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB ${TARVIK_BROTLI_LINK_LIBRARIES} Threads::Threads)
else()
  set(TARVIK_HTTPLIB_INCLUDE_DIRS ${CPP_HTTPLIB_INCLUDE_DIRS})
  set(TARVIK_HTTPLIB_LINK_LIBRARIES ${CPP_HTTPLIB_LINK_LIBRARIES})
endif()
# Stack traces of the crash handler (backward-cpp) resolve symbols through libdw.
pkg_check_modules(LIBDW REQUIRED IMPORTED_TARGET libdw)
find_path(BACKWARD_INCLUDE_DIR backward.hpp REQUIRED)
find_package(OpenCV REQUIRED)
# AprilTag 3: the AprilTag node's detector (host and emulated device) and the marker tests'
# independent detector; no CMake package, pkg-config only.
pkg_check_modules(APRILTAG REQUIRED IMPORTED_TARGET apriltag)
# Recordings: chunk compression of mcap files (LZ4 frames, zstd), MP4 writing and video reading
# (libavformat, libavcodec, libswscale).
pkg_check_modules(TARVIK_LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(TARVIK_ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(TARVIK_LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale)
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
add_library(tarvik_httplib INTERFACE)
target_include_directories(tarvik_httplib INTERFACE ${TARVIK_HTTPLIB_INCLUDE_DIRS})
target_compile_options(tarvik_httplib INTERFACE ${TARVIK_HTTPLIB_CFLAGS_OTHER})
target_link_libraries(tarvik_httplib INTERFACE ${TARVIK_HTTPLIB_LINK_LIBRARIES})

# PCL clouds for PointCloudData's conversions: only its common module (cloud and point types).
# Its imported target carries Boost definitions and /usr/include as a system directory (which
# breaks #include_next of the C++ headers), so the few files that need PCL get its header
# directories and library file alone.
find_package(PCL 1.13 REQUIRED COMPONENTS common filters)
set(TARVIK_PCL_INCLUDE_DIRS ${PCL_COMMON_INCLUDE_DIRS} ${PCL_FILTERS_INCLUDE_DIRS})
list(REMOVE_ITEM TARVIK_PCL_INCLUDE_DIRS /usr/include)
list(REMOVE_DUPLICATES TARVIK_PCL_INCLUDE_DIRS)
set(TARVIK_PCL_LIBRARIES $<TARGET_LINKER_FILE:pcl_common>)
# The SLAM mapper's cloud map thins clouds with PCL's voxel grid.
set(TARVIK_PCL_FILTERS_LIBRARIES $<TARGET_LINKER_FILE:pcl_filters>)

# The SLAM mapper: Ceres solves its pose graph, SQLite holds its map database. Like PCL, only their
# library files are linked, so their include directories reach no other file (the headers sit
# in /usr/include; Eigen comes with the library's own Eigen dependency).
find_package(Ceres 2.1 REQUIRED)
find_package(SQLite3 REQUIRED)
find_library(TARVIK_GLOG_LIBRARY glog REQUIRED)
set(TARVIK_SLAM_LIBRARIES $<TARGET_LINKER_FILE:Ceres::ceres> ${TARVIK_GLOG_LIBRARY} ${SQLite3_LIBRARIES})

# clang with libFuzzer (Debian clang, libclang-rt-14-dev) is needed only for -DTARVIK_FUZZ=ON,
# which cmake/Sanitizers.cmake checks; the replay of tests/fuzz builds with any compiler.
