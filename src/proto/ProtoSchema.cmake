# The protobuf schema: protoc compiles the twelve .proto files at build time into one object
# library, compiled once and linked into tarvik-core. The files are compiled with their own
# folder as the only import path, so each registers under its bare file name ("common.proto").
file(GLOB TARVIK_PROTO_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/schema/*.proto)
set(TARVIK_PROTO_OUT_DIR ${PROJECT_BINARY_DIR}/proto-gen)
file(MAKE_DIRECTORY ${TARVIK_PROTO_OUT_DIR})
protobuf_generate(LANGUAGE cpp APPEND_PATH PROTOS ${TARVIK_PROTO_FILES}
                  PROTOC_OUT_DIR ${TARVIK_PROTO_OUT_DIR} OUT_VAR TARVIK_PROTO_GENERATED)

add_library(tarvik_proto_gen OBJECT ${TARVIK_PROTO_GENERATED})
target_include_directories(tarvik_proto_gen SYSTEM PUBLIC ${TARVIK_PROTO_OUT_DIR})
target_link_libraries(tarvik_proto_gen PUBLIC protobuf::libprotobuf)

# Headers of the generated classes for code inside the library and its tests; the objects
# themselves live only in tarvik-core (linking them twice would register every file twice).
add_library(tarvik_proto_headers INTERFACE)
target_include_directories(tarvik_proto_headers SYSTEM INTERFACE ${TARVIK_PROTO_OUT_DIR})
target_link_libraries(tarvik_proto_headers INTERFACE protobuf::libprotobuf)
add_dependencies(tarvik_proto_headers tarvik_proto_gen)
