#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavk {

/// A message with a protobuf form: its bytes (whole or without the payload), the message
/// rebuilt from such bytes, and the schema pair that names and describes the form. Protobuf
/// itself stays behind this interface: callers see byte vectors and strings only.
class TAVK_API ProtoSerializable {
public:
    /// The full protobuf message name ("tavk.proto.img_frame.ImgFrame") and a serialized
    /// google.protobuf.FileDescriptorSet holding the message's file and every file it imports.
    struct SchemaPair {
        std::string schemaName;  ///< the full message name
        std::string schema;      ///< the serialized FileDescriptorSet
        /// Member-wise equality.
        bool operator==(const SchemaPair&) const = default;
    };

    virtual ~ProtoSerializable();

    /// The protobuf encoding; with `metadataOnly` the payload bytes are left out.
    virtual std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const = 0;
    /// Replaces this message's contents, payload included, with those decoded from `bytes`.
    /// Throws std::runtime_error for bytes that are not this kind's encoding.
    virtual void deserializeProto(const std::vector<std::uint8_t>& bytes) = 0;
    /// The message's protobuf schema, for viewers and mcap recordings.
    virtual SchemaPair serializeSchema() const = 0;

    /// Writes the message to one file (".tavk" appended when the file name has no extension).
    /// The file is replaced only once it is completely written.
    void save(const std::filesystem::path& path, bool metadataOnly = false) const;
    /// Reads a file written by save; a file of another message kind is refused.
    void load(const std::filesystem::path& path);
};

}  // namespace tavk
