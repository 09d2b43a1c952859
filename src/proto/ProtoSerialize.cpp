#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include <atomic>
#include <climits>
#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "proto/ProtoConversions.hpp"

namespace tavk {

ProtoSerializable::~ProtoSerializable() = default;

namespace utility {

namespace {
std::atomic<std::size_t> descriptorSetBuilds{0};
}

namespace detail {

std::vector<std::uint8_t> serializeProto(std::unique_ptr<google::protobuf::Message> message, std::size_t maxSize) {
    const std::size_t size = message->ByteSizeLong();
    if (size > maxSize) {
        throw std::runtime_error("Failed to serialize protobuf message " + message->GetTypeName() + ": its encoding of " +
                                 std::to_string(size) + " bytes exceeds the limit of " + std::to_string(maxSize) +
                                 " bytes");
    }
    std::vector<std::uint8_t> bytes(size);
    if (size != 0 && !message->SerializeToArray(bytes.data(), static_cast<int>(size)))
        throw std::runtime_error("Failed to serialize protobuf message " + message->GetTypeName());
    return bytes;
}

std::size_t fileDescriptorSetBuilds() {
    return descriptorSetBuilds.load();
}

}  // namespace detail

std::vector<std::uint8_t> serializeProto(std::unique_ptr<google::protobuf::Message> message) {
    // Protobuf encodes and parses at most 2 GiB - 1 bytes (sizes are int).
    return detail::serializeProto(std::move(message), static_cast<std::size_t>(INT_MAX));
}

std::string serializeFileDescriptorSet(const google::protobuf::Descriptor* descriptor) {
    ++descriptorSetBuilds;
    google::protobuf::FileDescriptorSet set;
    std::deque<const google::protobuf::FileDescriptor*> queue{descriptor->file()};
    std::unordered_set<std::string> seen;
    while (!queue.empty()) {
        const auto* file = queue.front();
        queue.pop_front();
        file->CopyTo(set.add_file());
        for (int i = 0; i < file->dependency_count(); ++i) {
            const auto* dependency = file->dependency(i);
            if (seen.insert(dependency->name()).second) queue.push_back(dependency);
        }
    }
    return set.SerializeAsString();
}

}  // namespace utility
}  // namespace tavk
