/*
 * Builds the mcap schema record for a protobuf type by walking the imports of its file depth first
 * and serializing the collected file descriptors, so that a reader can rebuild the type from the
 * recording alone.
 */
#include "record/McapSchema.hpp"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

namespace tavk::utility {

void fdSetInternal(google::protobuf::FileDescriptorSet& set, std::unordered_set<std::string>& taken,
                   const google::protobuf::FileDescriptor* file) {
    for (int i = 0; i < file->dependency_count(); ++i) {
        const auto* dependency = file->dependency(i);
        // insert reports whether the name is new, so a file shared by several imports is added
        // once. If A imports B and C, and both import D, the set becomes D, B, C, A.
        if (taken.insert(dependency->name()).second) fdSetInternal(set, taken, dependency);
    }
    file->CopyTo(set.add_file());
}

std::string fdSet(const google::protobuf::Descriptor* descriptor) {
    google::protobuf::FileDescriptorSet set;
    std::unordered_set<std::string> taken;
    const auto* file = descriptor->file();
    for (int i = 0; i < file->dependency_count(); ++i) {
        const auto* dependency = file->dependency(i);
        if (taken.insert(dependency->name()).second) fdSetInternal(set, taken, dependency);
    }
    file->CopyTo(set.add_file());
    return set.SerializeAsString();
}

mcap::Schema createSchema(const google::protobuf::Descriptor* descriptor) {
    return mcap::Schema(descriptor->full_name(), "protobuf", fdSet(descriptor));
}

}  // namespace tavk::utility
