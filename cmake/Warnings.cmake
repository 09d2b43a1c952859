# Warnings for the project's own targets; dependencies are included as system headers.
add_library(tarvik_warnings INTERFACE)
target_compile_options(tarvik_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
# CI builds with this on (.ci/run), so a new warning in the project's own code fails the run.
# The warnings GCC 12 finds only after inlining stay warnings: it reports them inside the
# libraries' headers (the standard library's, msgpack's) as often as in ours.
option(TARVIK_WARNINGS_AS_ERRORS "Fail the build on a warning in the project's own code" OFF)
if(TARVIK_WARNINGS_AS_ERRORS)
  target_compile_options(tarvik_warnings INTERFACE -Werror
    $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized -Wno-error=array-bounds -Wno-error=stringop-overflow
    -Wno-error=stringop-overread -Wno-error=restrict -Wno-error=mismatched-new-delete -Wno-error=free-nonheap-object
    -Wno-error=dangling-pointer -Wno-error=use-after-free>)
endif()
# Several conversions (fp16, quantisation) are bit-exact: fast-math is never allowed.
add_compile_options(-fno-fast-math)
