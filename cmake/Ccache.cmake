# The compiler cache, keyed by what a unit is rather than where the checkout lies: ccache
# rewrites paths under the project root relative to the build directory and leaves the
# working directory out of the hash, and the compiler writes the source and build folders
# into debug information and __FILE__ as relative paths, so a clone in another folder reuses
# the entries of a build made elsewhere. Debug information then names "../src/...", found
# from the build directory (where ctest runs the programs) or with gdb's "directory" command.
option(TARVIK_USE_CCACHE "Build through ccache when it is installed" ON)
find_program(CCACHE_PROGRAM ccache)
if(TARVIK_USE_CCACHE AND CCACHE_PROGRAM)
  # Units that use a precompiled header are cached only with these sloppinesses: the header's
  # macros and time stamps are those of the .gch, whose own content is hashed.
  set(tarvik_ccache env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${tarvik_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${tarvik_ccache})
endif()
# The source root first and the build folder second: for a build folder inside the checkout
# the later, longer prefix wins.
file(RELATIVE_PATH tarvik_source_from_build ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
if(tarvik_source_from_build STREQUAL "")
  set(tarvik_source_from_build .)
endif()
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=${tarvik_source_from_build}
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
