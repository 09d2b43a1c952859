# What `cmake --install` puts under a prefix, laid out like a Debian -dev package: the two
# libraries (with SONAME and version) and their public headers, the generated headers, a CMake
# package (find_package(tarvik-core)) and pkg-config files for both libraries and for the two
# headers that take PCL and xtensor types (tarvik-core-pcl, tarvik-core-xtensor), the loadable
# modules beside the library (where it looks for them first), and tarvik-emulator with its
# device profiles, so an application can be developed and tested without a device.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARVIK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarvik-core)
set_target_properties(tarvik-core PROPERTIES EXPORT_NAME core)
# The library finds vernier_fit and its modules in its own folder, wherever the prefix is.
set_target_properties(tarvik-core PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS tarvik-core vernier_fit EXPORT tarvik-core-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS tarvik-opencv-io tarvik-ffmpeg LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ ${PROJECT_SOURCE_DIR}/vernier_fit/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/generated/tavk/build/version.hpp
              ${PROJECT_BINARY_DIR}/generated/tavk/build/resources.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavk/build)

install(EXPORT tarvik-core-targets NAMESPACE tarvik:: DESTINATION ${TARVIK_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/tarvik-coreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/tarvik-coreConfig.cmake INSTALL_DESTINATION ${TARVIK_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/tarvik-coreConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/tarvik-coreConfig.cmake
              ${PROJECT_BINARY_DIR}/package/tarvik-coreConfigVersion.cmake
        DESTINATION ${TARVIK_INSTALL_CMAKEDIR})

# pkg-config files that find their prefix from their own place, so the tree can be moved.
file(RELATIVE_PATH TARVIK_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TARVIK_PC_PREFIX "${TARVIK_PC_PREFIX}")
# The sanitizers of the build, for the application's compile and link lines (none by default).
string(JOIN " " TARVIK_PC_SANITIZER_FLAGS ${tarvik_sanitizer_flags})
if(TARVIK_PC_SANITIZER_FLAGS)
  string(APPEND TARVIK_PC_SANITIZER_FLAGS " ")
endif()
get_target_property(VRNF_VERSION vernier_fit VERSION)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvik-core.pc.in ${PROJECT_BINARY_DIR}/package/tarvik-core.pc @ONLY)
set(tarvik_pc_files)
foreach(pc tarvik-core vernier_fit tarvik-core-pcl tarvik-core-xtensor)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/package/${pc}.pc @ONLY)
  list(APPEND tarvik_pc_files ${PROJECT_BINARY_DIR}/package/${pc}.pc)
endforeach()
install(FILES ${tarvik_pc_files} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The emulator finds the libraries and its profiles relative to its own folder.
file(RELATIVE_PATH tarvik_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(tarvik-emulator PROPERTIES INSTALL_RPATH "$ORIGIN/${tarvik_bin_to_lib}")
install(TARGETS tarvik-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/emulator/profiles/ DESTINATION ${TARVIK_EMULATOR_PROFILE_INSTALL_DIR}
        FILES_MATCHING PATTERN "*.json" PATTERN tools EXCLUDE)
