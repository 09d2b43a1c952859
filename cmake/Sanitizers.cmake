option(TARVIK_FUZZ "Build the libFuzzer harnesses of tests/fuzz (clang only)" OFF)
if(TARVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARVIK_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
  endif()
  # Coverage for the fuzzer in every library; the harness executables add the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# One sanitizer or a comma-separated list of them (address,undefined checks both in one build).
string(REPLACE "," ";" tarvik_sanitizers "${TARVIK_SANITIZE}")
# What an application built against an installed sanitizer build compiles and links with.
set(tarvik_sanitizer_flags "")
foreach(sanitizer IN LISTS tarvik_sanitizers)
  list(APPEND tarvik_sanitizer_flags -fsanitize=${sanitizer})
  if(sanitizer STREQUAL "address")
    add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address)
  elseif(sanitizer STREQUAL "thread")
    add_compile_options(-fsanitize=thread)
    add_link_options(-fsanitize=thread)
  elseif(sanitizer STREQUAL "undefined")
    # g++'s undefined group leaves out the check of a float converted into an integer it does not
    # fit (clang's includes it): named here, so both compilers see that class.
    add_compile_options(-fsanitize=undefined,float-cast-overflow -fno-sanitize-recover=undefined,float-cast-overflow)
    add_link_options(-fsanitize=undefined,float-cast-overflow)
    list(APPEND tarvik_sanitizer_flags -fsanitize=float-cast-overflow)
    if(TARVIK_FUZZ)
      # Clang before 16 cannot place the function-type check's prologue data beside the fuzzer's
      # coverage sections ("Cannot represent a difference across sections"); that one check goes.
      add_compile_options(-fno-sanitize=function)
    endif()
  else()
    message(FATAL_ERROR "TARVIK_SANITIZE must list address, thread or undefined (comma-separated), or be empty")
  endif()
endforeach()
if("thread" IN_LIST tarvik_sanitizers AND "address" IN_LIST tarvik_sanitizers)
  message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be built together")
endif()
# How many times longer a case may take in a sanitizer build: explicit time limits of cases are
# scaled by it (scripts/test.sh lengthens the default limit the same way).
set(TARVIK_SANITIZER_SLOWDOWN 1)
if(tarvik_sanitizers)
  set(TARVIK_SANITIZER_SLOWDOWN 4)
endif()

# Only the shared libraries a program uses are recorded as needed. Debian's g++ does so by itself
# but not when a sanitizer is on, and every OpenCV module linked then loads at start, with the
# hundred libraries the file, video and window modules bring (the library loads those on first
# use). The sanitizer runtimes keep their own --no-as-needed.
add_link_options(LINKER:--as-needed)
