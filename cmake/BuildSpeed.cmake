# What keeps a cold build cheap: precompiled headers over the standard and third-party headers
# that nearly every unit includes, and unity builds (several sources compiled as one unit) for
# the test and benchmark programs, whose sources are small next to the headers they parse.
#
# - tarvik_precompile(<target> [STANDARD_ONLY] [headers...]) gives a target its own
#   precompiled header over the common set (or the standard headers alone, for targets that do
#   not link fmt, spdlog and nlohmann-json) plus the given headers.
# - tarvik_unity(<target>) compiles a library's sources in units of a few files of one folder.
# - tarvik_fast_program(<target> [PCH <pch-target>]) does the same for a program and
#   reuses a shared precompiled header: tarvik_test_pch (the default) for test programs that
#   link tarvik-core, tarvik_bench_pch for benchmarks, vrnf_test_pch for vernier_fit's tests.
# - A source that cannot share a unit with others (file-scope names that collide) is marked
#   with set_source_files_properties(<file> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON).
# Our own headers stay out of the precompiled sets: a change to one of them rebuilds only the
# units that include it.
option(TARVIK_PRECOMPILED_HEADERS "Precompile the standard and third-party headers" ON)
option(TARVIK_LIGHT_TEST_CODE "Compile tests with -Og -g1, benchmarks and the emulator with -g1 in optimised builds" ON)
option(TARVIK_LIBRARY_LINE_TABLES "Compile the libraries with -g1 (functions and lines, no variables) in RelWithDebInfo builds" ON)
option(TARVIK_UNITY_BUILD "Compile test and benchmark sources in batches" ON)
set(TARVIK_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unit of a unity build")

set(TARVIK_PCH_STANDARD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstdlib>
  <cstring> <deque> <filesystem> <fstream> <functional> <future> <iomanip> <limits> <list> <map>
  <memory> <mutex> <numeric> <optional> <random> <set> <sstream> <stdexcept> <string> <string_view>
  <thread> <tuple> <type_traits> <unordered_map> <unordered_set> <utility> <variant> <vector>)
set(TARVIK_PCH_COMMON ${TARVIK_PCH_STANDARD} <fmt/format.h> <spdlog/spdlog.h> <nlohmann/json.hpp>)

function(tarvik_precompile target)
  if(NOT TARVIK_PRECOMPILED_HEADERS)
    return()
  endif()
  cmake_parse_arguments(P "STANDARD_ONLY" "" "" ${ARGN})
  set(common ${TARVIK_PCH_COMMON})
  if(P_STANDARD_ONLY)
    set(common ${TARVIK_PCH_STANDARD})
  endif()
  set(headers "")
  foreach(header IN LISTS common P_UNPARSED_ARGUMENTS)
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# tarvik_program_pch(<name> LIBS <libs...> HEADERS <headers...> [STANDARD_ONLY]) makes the
# shared precompiled header of programs that link <libs>. It is compiled as the programs' own
# units are (position-independent executable code), or g++ would refuse it in each of them.
function(tarvik_program_pch name)
  cmake_parse_arguments(H "STANDARD_ONLY" "" "LIBS;HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/Empty.cpp)
  target_link_libraries(${name} PRIVATE ${H_LIBS})
  target_include_directories(${name} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fPIE)
  if(H_STANDARD_ONLY)
    tarvik_precompile(${name} STANDARD_ONLY ${H_HEADERS})
  else()
    tarvik_precompile(${name} ${H_HEADERS})
  endif()
endfunction()

function(tarvik_fast_program target)
  cmake_parse_arguments(F "" "PCH" "" ${ARGN})
  if(NOT F_PCH)
    set(F_PCH tarvik_test_pch)
  endif()
  tarvik_unity(${target})
  if(TARVIK_PRECOMPILED_HEADERS AND TARGET ${F_PCH})
    target_precompile_headers(${target} REUSE_FROM ${F_PCH})
    # Should the shared header ever be refused, its text must still compile here.
    target_include_directories(${target} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
  endif()
endfunction()

# tarvik_light_test_code([<target>]) compiles the tests' own code (the checks, not the code under
# test, which keeps its build's flags) with light optimisation and line tables only: most of a
# test unit's cost is the optimiser and the full debug information of the templates it
# instantiates, and a failure still reports its file and line. tarvik_line_tables([<target>])
# keeps the optimisation and only thins the debug information, for the benchmarks, whose
# profiles need no more than lines, and the emulator, the tests' device. Without a target either applies to every target the
# current folder makes from here on. Debug builds keep -O0 -g.
set(TARVIK_LIGHT_TEST_FLAGS "$<$<AND:$<BOOL:${TARVIK_LIGHT_TEST_CODE}>,$<CONFIG:RelWithDebInfo,Release>>:-Og;-g1>")
set(TARVIK_LINE_TABLE_FLAGS "$<$<AND:$<BOOL:${TARVIK_LIGHT_TEST_CODE}>,$<CONFIG:RelWithDebInfo>>:-g1>")
function(tarvik_light_test_code)
  tarvik_add_options("${TARVIK_LIGHT_TEST_FLAGS}" ${ARGV})
endfunction()
function(tarvik_line_tables)
  tarvik_add_options("${TARVIK_LINE_TABLE_FLAGS}" ${ARGV})
endfunction()
# tarvik_library_line_tables(<targets...>) gives the libraries -g1 in RelWithDebInfo builds: full
# debug information (every variable's location through the optimiser, every type) is about a
# quarter of their compile time. With -g1 backtraces, profiles and breakpoints by line still
# work, but locals and arguments cannot be printed: for that, build with --debug (-O0 -g) or
# configure with -DTARVIK_LIBRARY_LINE_TABLES=OFF.
set(TARVIK_LIBRARY_LINE_TABLE_FLAGS "$<$<AND:$<BOOL:${TARVIK_LIBRARY_LINE_TABLES}>,$<CONFIG:RelWithDebInfo>>:-g1>")
function(tarvik_library_line_tables)
  foreach(target IN LISTS ARGV)
    target_compile_options(${target} PRIVATE "${TARVIK_LIBRARY_LINE_TABLE_FLAGS}")
  endforeach()
endfunction()
function(tarvik_add_options flags)
  if(ARGC GREATER 1)
    target_compile_options(${ARGV1} PRIVATE "${flags}")
  else()
    set_property(DIRECTORY APPEND PROPERTY COMPILE_OPTIONS "${flags}")
  endif()
endfunction()

# tarvik_build_paths(<target> NAME VALUE [NAME VALUE ...]) defines each NAME as the string
# VALUE in a generated header "BuildPaths.hpp" of the target, for the sources that include it.
# Paths of the checkout or the build travel this way rather than as compile definitions: a
# definition that names the checkout's folder would make every unit of the target differ
# between two clones, so none could reuse the other's cached objects.
function(tarvik_build_paths target)
  set(text "#pragma once\n// Generated by the build: the paths of this checkout and build that ${target} reads.\n")
  set(args "${ARGN}")
  list(LENGTH args count)
  while(count GREATER 1)
    list(POP_FRONT args name value)
    string(APPEND text "#define ${name} \"${value}\"\n")
    list(LENGTH args count)
  endwhile()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/build_paths/${target})
  file(GENERATE OUTPUT ${dir}/BuildPaths.hpp CONTENT "${text}")
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# tarvik_unity(<target>) compiles a target's sources in units of up to TARVIK_UNITY_BATCH_SIZE
# files of one folder each, so a folder's sources share the headers and template instantiations
# they all pay for. The units are fixed by folder and position, so
# marking one source SKIP_UNITY_BUILD_INCLUSION (file-scope names that collide with a neighbour's)
# leaves every other unit as it was.
function(tarvik_unity target)
  if(NOT TARVIK_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(previous "")
  set(index 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$" OR source MATCHES "^\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${source_dir}/${source}")
    endif()
    get_filename_component(folder "${source}" DIRECTORY)
    if(NOT folder STREQUAL previous)
      set(previous "${folder}")
      set(index 0)
    endif()
    math(EXPR batch "${index} / ${TARVIK_UNITY_BATCH_SIZE}")
    math(EXPR index "${index} + 1")
    file(RELATIVE_PATH group "${PROJECT_SOURCE_DIR}" "${folder}")
    string(MAKE_C_IDENTIFIER "${group}_${batch}" group)
    set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${group}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  tarvik_quiet_unity(${target})
endfunction()

# In a unity unit every source but the first is an included file, so g++ reports each of its
# types that holds a type from the file's anonymous namespace (coroutine frames, lambdas).
function(tarvik_quiet_unity target)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
