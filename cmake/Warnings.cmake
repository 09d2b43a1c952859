# Warnings for the project's own targets; dependencies are included as system headers.
add_library(tarvik_warnings INTERFACE)
target_compile_options(tarvik_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
# Several conversions (fp16, quantisation) are bit-exact: fast-math is never allowed.
add_compile_options(-fno-fast-math)
# libnop reads enums through a pointer to their integer type; keep GCC from dropping that write.
add_compile_options(-fno-strict-aliasing)
