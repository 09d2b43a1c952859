# The programs and libraries link with LLD when the compiler can use it (gold otherwise, the
# default linker when neither works). Linking is serial work at the end of every target: GNU ld
# spends about 130 CPU-s on the 160 links of a build, LLD about 35 (the library: 5 s, 1 s).
option(TARVIK_FAST_LINKER "Link with LLD or gold when installed" ON)
if(TARVIK_FAST_LINKER)
  include(CheckLinkerFlag)
  foreach(tarvik_linker lld gold)
    check_linker_flag(CXX -fuse-ld=${tarvik_linker} TARVIK_HAVE_LD_${tarvik_linker})
    if(TARVIK_HAVE_LD_${tarvik_linker})
      add_link_options(-fuse-ld=${tarvik_linker})
      break()
    endif()
  endforeach()
endif()
