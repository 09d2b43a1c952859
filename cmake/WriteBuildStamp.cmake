# Run by the build (not the configure step) when the library's sources, its headers or the
# recorded commit changed: it writes the build time into the stamp, so a build that changes
# nothing compiles and relinks nothing.
string(TIMESTAMP TARVIK_BUILD_DATETIME "%Y-%m-%d %H:%M:%S +0000" UTC)
configure_file(${STAMP_TEMPLATE} ${STAMP_OUTPUT} @ONLY)
