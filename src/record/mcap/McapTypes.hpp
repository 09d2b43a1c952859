/*
 * Constants and plain value types shared by the reading and the writing of mcap files. Ids link
 * them: a Message names its Channel by id, and a Channel its Schema. The structs do no encoding of
 * their own; the reader and the writer turn them into record bodies field by field, in the file's
 * order and not in member order.
 */
#pragma once

#include "utility/InternalApi.hpp"
// Records of the mcap container format (version 0) as the writer and reader of this folder use
// them. Only what recordings need is modelled; the reader skips every other record kind.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tavk::mcap {

using SchemaId = std::uint16_t;
using ChannelId = std::uint16_t;
using Timestamp = std::uint64_t;
using ByteOffset = std::uint64_t;

// Stands at the start of a file and again after the footer, where it helps to tell a finished file
// from one cut short.
constexpr std::uint8_t MAGIC[8] = {0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};
constexpr Timestamp MAX_TIME = UINT64_MAX;

// The values are the bytes stored in the file, so they must not change. With a fixed underlying
// type, a byte outside this list can still be cast to Opcode and then be skipped as unknown.
enum class Opcode : std::uint8_t {
    Header = 0x01,
    Footer = 0x02,
    Schema = 0x03,
    Channel = 0x04,
    Message = 0x05,
    Chunk = 0x06,
    MessageIndex = 0x07,
    ChunkIndex = 0x08,
    Attachment = 0x09,
    AttachmentIndex = 0x0A,
    Statistics = 0x0B,
    Metadata = 0x0C,
    MetadataIndex = 0x0D,
    SummaryOffset = 0x0E,
    DataEnd = 0x0F,
};

enum class StatusCode { Success, OpenFailed, WriteFailed, ReadFailed, InvalidFile, NotOpen };

struct TAVK_INTERNAL_API Status {
    StatusCode code = StatusCode::Success;
    std::string message;

    // Success with no message, which is what `return {}` gives.
    Status() = default;
    Status(StatusCode code, std::string message) : code(code), message(std::move(message)) {}
    bool ok() const { return code == StatusCode::Success; }
};

struct TAVK_INTERNAL_API Header {
    std::string profile;
    std::string library;
};

struct TAVK_INTERNAL_API Schema {
    SchemaId id = 0;
    std::string name;
    std::string encoding;
    std::vector<std::uint8_t> data;

    Schema() = default;
    // Stores the text as bytes. The id stays 0 until the writer's addSchema() assigns one.
    Schema(std::string name, std::string encoding, std::string data)
        : name(std::move(name)), encoding(std::move(encoding)), data(data.begin(), data.end()) {}
};

struct TAVK_INTERNAL_API Channel {
    ChannelId id = 0;
    std::string topic;
    std::string messageEncoding;
    // 0 means that the channel has no schema.
    SchemaId schemaId = 0;
    std::map<std::string, std::string> metadata;

    Channel() = default;
    Channel(std::string topic, std::string messageEncoding, SchemaId schemaId,
            std::map<std::string, std::string> metadata = {})
        : topic(std::move(topic)),
          messageEncoding(std::move(messageEncoding)),
          schemaId(schemaId),
          metadata(std::move(metadata)) {}
};

/// One message; `data` is not owned (the writer copies it, the reader's points into its buffer
/// until the next step).
struct TAVK_INTERNAL_API Message {
    ChannelId channelId = 0;
    std::uint32_t sequence = 0;
    Timestamp logTime = 0;
    Timestamp publishTime = 0;
    std::uint64_t dataSize = 0;
    const std::uint8_t* data = nullptr;
};

struct TAVK_INTERNAL_API Statistics {
    std::uint64_t messageCount = 0;
    std::uint16_t schemaCount = 0;
    std::uint32_t channelCount = 0;
    std::uint32_t attachmentCount = 0;
    std::uint32_t metadataCount = 0;
    std::uint32_t chunkCount = 0;
    Timestamp messageStartTime = 0;
    Timestamp messageEndTime = 0;
    std::map<ChannelId, std::uint64_t> channelMessageCounts;
};

struct TAVK_INTERNAL_API ChunkIndex {
    Timestamp messageStartTime = 0;
    Timestamp messageEndTime = 0;
    ByteOffset chunkStartOffset = 0;
    // Counts the whole chunk record with its 9-byte prefix, so chunkStartOffset + chunkLength is
    // where the writer's message indexes begin.
    ByteOffset chunkLength = 0;
    std::map<ChannelId, ByteOffset> messageIndexOffsets;
    // Bytes taken by all the message index records of the chunk together.
    ByteOffset messageIndexLength = 0;
    std::string compression;
    ByteOffset compressedSize = 0;
    ByteOffset uncompressedSize = 0;
};

}  // namespace tavk::mcap
