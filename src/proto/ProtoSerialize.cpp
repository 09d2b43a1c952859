/*
 * Turns protobuf messages into byte buffers and descriptors into self-contained schema sets. Plain
 * messages are measured, checked against a size limit and written in one go. Messages with a large
 * payload are split at the payload's field number, and the two halves are written around payload
 * bytes taken directly from the caller's span. Both routes build the descriptors first and refuse
 * an encoding above INT_MAX bytes. The schema route walks file imports and counts its runs in an
 * atomic counter.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "proto/ProtoConversions.hpp"
#include "proto/ProtoDescriptors.hpp"

namespace tavk {

ProtoSerializable::~ProtoSerializable() = default;

namespace utility {

namespace {
// Goes up once for each call of serializeFileDescriptorSet, so it shows whether schemas are being
// reused or rebuilt.
std::atomic<std::size_t> descriptorSetBuilds{0};
}

namespace detail {

// `maxSize` must not exceed INT_MAX, because the size is cast to int for SerializeToArray once it
// has passed the limit. A size equal to the limit is accepted.
std::vector<std::uint8_t> serializeProto(std::unique_ptr<google::protobuf::Message> message, std::size_t maxSize) {
    buildProtoDescriptorsOnce();  // for the type name of a refusal
    const std::size_t size = message->ByteSizeLong();
    if (size > maxSize) {
        throw std::runtime_error("Failed to serialize protobuf message " + message->GetTypeName() +
                                 ": its encoding of " + std::to_string(size) + " bytes exceeds the limit of " +
                                 std::to_string(maxSize) + " bytes");
    }
    std::vector<std::uint8_t> bytes(size);
    // An empty encoding is a valid result and returns an empty vector; skipping the call avoids
    // passing on the data pointer of an empty vector, which may be null.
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

std::vector<std::uint8_t> serializeProtoWithPayload(std::unique_ptr<google::protobuf::Message> message, int fieldNumber,
                                                    std::span<const std::uint8_t> payload) {
    using google::protobuf::io::CodedOutputStream;
    if (payload.empty()) return serializeProto(std::move(message));
    buildProtoDescriptorsOnce();  // the copy and the reflection below reach the descriptors
    // Generated code writes known fields in ascending number order, so the encoding is the
    // fields below the payload's number, the payload field, then the fields above it.
    std::unique_ptr<google::protobuf::Message> tail(message->New());
    // Both halves start out as the full message, and the loop then removes from each what belongs
    // to the other.
    tail->CopyFrom(*message);
    const auto* reflection = message->GetReflection();
    std::vector<const google::protobuf::FieldDescriptor*> fields;
    // Lists the fields that are set, collected before the loop so that clearing them does not
    // disturb the iteration.
    reflection->ListFields(*message, &fields);
    for (const auto* field : fields) {
        if (field->number() > fieldNumber)
            reflection->ClearField(message.get(), field);
        else
            reflection->ClearField(tail.get(), field);
    }
    // A protobuf key is the field number shifted left by three with the wire type in the low bits.
    // For field 5 with 300 payload bytes the key is 5 * 8 + 2 = 42, one byte; the length 300 takes
    // two, so the whole field is 1 + 2 + 300 = 303 bytes.
    const auto tag = static_cast<std::uint32_t>(fieldNumber) << 3 | 2;  // length-delimited
    const std::size_t headSize = message->ByteSizeLong();
    const std::size_t tailSize = tail->ByteSizeLong();
    const std::size_t fieldSize =
        CodedOutputStream::VarintSize32(tag) + CodedOutputStream::VarintSize64(payload.size()) + payload.size();
    const std::size_t size = headSize + fieldSize + tailSize;
    // Checked before anything is reserved, so an oversized payload is refused without allocating
    // the output.
    if (size > static_cast<std::size_t>(INT_MAX)) {
        throw std::runtime_error("Failed to serialize protobuf message " + message->GetTypeName() +
                                 ": its encoding of " + std::to_string(size) + " bytes exceeds the limit of " +
                                 std::to_string(INT_MAX) + " bytes");
    }
    // Appended piece by piece into a buffer reserved at its final size: the payload bytes are
    // written once, with no zero fill before them.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    const auto appendMessage = [&](const google::protobuf::Message& part, std::size_t partSize) {
        if (partSize == 0) return;
        const std::string encoded = part.SerializeAsString();
        // SerializeAsString returns an empty string on failure, so comparing with the measured
        // size catches that as well as a partial result.
        if (encoded.size() != partSize)
            throw std::runtime_error("Failed to serialize protobuf message " + message->GetTypeName());
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    };
    appendMessage(*message, headSize);
    std::uint8_t key[5 + 10];  // the longest 32-bit and 64-bit varints
    auto* keyEnd = CodedOutputStream::WriteVarint32ToArray(tag, key);
    keyEnd = CodedOutputStream::WriteVarint64ToArray(payload.size(), keyEnd);
    bytes.insert(bytes.end(), key, keyEnd);
    bytes.insert(bytes.end(), payload.data(), payload.data() + payload.size());
    appendMessage(*tail, tailSize);
    return bytes;
}

// Starts at the message's file and appends newly found imports at the back of the queue. If A
// imports B and C, and both import D, the set holds A, B, C, D, with D once.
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
            // insert reports whether the name was new, so a file is marked when queued and cannot
            // be queued twice. The starting file needs no mark: protobuf forbids circular imports,
            // so no dependency leads back to it.
            if (seen.insert(dependency->name()).second) queue.push_back(dependency);
        }
    }
    return set.SerializeAsString();
}

}  // namespace utility
}  // namespace tavk
