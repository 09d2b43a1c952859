// Single-message files: one tavk.proto.common.ProtoSerializableMessage holding the schema name,
// the metadata-only flag and the message's own protobuf bytes.
#include <climits>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common.pb.h"
#include "platform/FileReplace.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {

namespace {

namespace fs = std::filesystem;

/// The extension is the file name from its last full stop on, looking only at the part before
/// a first colon; ".", ".." and names whose only full stop leads have none.
bool hasExtension(const fs::path& path) {
    std::string name = path.filename().string();
    if (const auto colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    if (name.empty() || name == "." || name == "..") return false;
    const auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0;
}

fs::path withDefaultExtension(const fs::path& path) {
    if (hasExtension(path)) return path;
    return fs::path(path.string() + ".tavk");
}

}  // namespace

void ProtoSerializable::save(const fs::path& path, bool metadataOnly) const {
    const auto name = path.filename();
    if (name.empty() || name == "." || name == "..")
        throw std::invalid_argument("Path must contain a valid filename: " + path.string());

    proto::common::ProtoSerializableMessage envelope;
    envelope.set_schema_name(serializeSchema().schemaName);
    envelope.set_metadata_only(metadataOnly);
    const auto bytes = serializeProto(metadataOnly);
    if (!bytes.empty()) envelope.set_proto_message(bytes.data(), bytes.size());

    const auto target = withDefaultExtension(path);
    std::string encoded;
    if (envelope.ByteSizeLong() > static_cast<std::size_t>(INT_MAX) || !envelope.SerializeToString(&encoded))
        throw std::runtime_error("Failed to write protobuf message: " + target.string());
    // Written beside the target and renamed over it when complete: a failed save leaves any
    // earlier file as it was and no partial file behind.
    bool openFailed = false;
    const auto error = platform::writeFileReplacing(target.string(), encoded, &openFailed);
    if (!error.empty()) {
        throw std::runtime_error(
            (openFailed ? "Failed to open file for writing: " : "Failed to write protobuf message: ") +
            target.string());
    }
}

void ProtoSerializable::load(const fs::path& path) {
    const auto source = withDefaultExtension(path);
    std::error_code ignored;
    std::ifstream in;
    if (!fs::is_directory(source, ignored)) in.open(source, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("Failed to open file for reading: " + source.string());
    const std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    proto::common::ProtoSerializableMessage envelope;
    if (in.bad() || contents.size() > static_cast<std::size_t>(INT_MAX) ||
        !envelope.ParseFromArray(contents.data(), static_cast<int>(contents.size())))
        throw std::runtime_error("Failed to parse protobuf message: " + source.string());

    const auto expected = serializeSchema().schemaName;
    if (envelope.schema_name() != expected) {
        throw std::runtime_error("Schema mismatch when reading file: " + path.string() + ". Expected: " + expected +
                                 ", got: " + envelope.schema_name());
    }
    deserializeProto(std::vector<std::uint8_t>(envelope.proto_message().begin(), envelope.proto_message().end()));
}

}  // namespace tavk
