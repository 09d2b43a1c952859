#pragma once

#include "utility/InternalApi.hpp"
// The mcap schema record of a protobuf message type: its full name, encoding "protobuf", and
// a file-descriptor set of its file and every file that file imports.

#include <string>
#include <unordered_set>

#include "record/mcap/McapTypes.hpp"

namespace google::protobuf {
class Descriptor;
class FileDescriptor;
class FileDescriptorSet;
}  // namespace google::protobuf

namespace tavk::utility {

TAVK_INTERNAL_API mcap::Schema createSchema(const google::protobuf::Descriptor* descriptor);

/// The serialized set: every imported file after the files it imports itself, each once, the
/// descriptor's own file last.
TAVK_INTERNAL_API std::string fdSet(const google::protobuf::Descriptor* descriptor);

/// The recursive step of fdSet: `file`'s not yet taken imports, then `file`.
TAVK_INTERNAL_API void fdSetInternal(google::protobuf::FileDescriptorSet& set, std::unordered_set<std::string>& taken,
                   const google::protobuf::FileDescriptor* file);

}  // namespace tavk::utility
