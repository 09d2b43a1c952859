# tarvik_add_test(<name> LABELS <labels...> SOURCES <files...> [LIBS <libs...>] [TIMEOUT <seconds>]
#                 [PROCESSORS <n>] [COST <seconds> [COST_TESTS <cases...>]])
# One GoogleTest executable per area, registered with ctest as a single entry per test case.
# TIMEOUT replaces ctest's default limit for cases that render and solve whole scenes.
# PROCESSORS reserves that many of ctest's parallel slots for each case: for cases that run
# several emulated devices in real time and fall out of step when the machine is overloaded.
# COST is what a case roughly takes on two cores (every case, or the COST_TESTS named): ctest
# starts costly cases first, so on a fresh build tree, which has no timings of an earlier run, the
# longest cases do not start last and leave the other cores idle while they finish.
include(GoogleTest)
function(tarvik_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS;COST" "LABELS;SOURCES;LIBS;COST_TESTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE tarvik-core tarvik_warnings GTest::gtest GTest::gtest_main ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  tarvik_fast_program(${name})
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 300)
  # The labels are set after discovery from a script of our own: a list passed through
  # gtest_discover_tests' PROPERTIES keeps only its first element as LABELS.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  # Crashed emulated devices must not upload their dumps to the maker's service: tests of the
  # upload switch it on in their own processes, against a local stand-in. Builds insert no
  # AutoCalibration node unless a test asks: one would recalibrate the emulated devices
  # under every other test; the insertion tests clear the variable in their own processes.
  set(extra "")
  if(T_TIMEOUT)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TARVIK_SANITIZER_SLOWDOWN}")
    set(extra " TIMEOUT ${T_TIMEOUT}")
  endif()
  if(T_PROCESSORS)
    string(APPEND extra " PROCESSORS ${T_PROCESSORS}")
  endif()
  if(T_COST AND NOT T_COST_TESTS)
    string(APPEND extra " COST ${T_COST}")
  endif()
  file(WRITE ${label_script}
    "foreach(test IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\" ENVIRONMENT \"TARVIK_DISABLE_CRASHDUMP_COLLECTION=1;TARVIK_AUTOCALIBRATION=OFF\"${extra})\nendforeach()\n")
  if(T_COST AND T_COST_TESTS)
    file(APPEND ${label_script}
      "foreach(test IN ITEMS ${T_COST_TESTS})\n  list(FIND ${name}_TESTS \"\${test}\" at)\n  if(at GREATER -1)\n    set_tests_properties(\"\${test}\" PROPERTIES COST ${T_COST})\n  else()\n    message(WARNING \"${name}: no case \${test} to give a cost\")\n  endif()\nendforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()

# tarvik_add_bench(<name> SOURCES <files...> [LIBS <libs...>])
function(tarvik_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE tarvik-core tarvik_warnings ${B_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  tarvik_fast_program(${name} PCH tarvik_bench_pch)
endfunction()

# Adds every immediate subdirectory of the current source dir that has a CMakeLists.txt,
# so an area adds its own tests, benchmarks or sources without touching a shared list.
function(tarvik_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# tarvik_hidden_symbols(<targets...>): compiles the targets with hidden symbols and inline
# functions, so a library exports only what its headers mark for export. A program's own
# copies of the headers' templates and inline functions then never take the place of the
# library's, nor the library's of the program's.
function(tarvik_hidden_symbols)
  set_target_properties(${ARGN} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
