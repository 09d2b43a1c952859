#pragma once

#include "utility/InternalApi.hpp"
// Writes mcap files: header, chunked data section with message indexes, data end with the data
// section's CRC, and a summary (schemas, channels, statistics, chunk indexes) with summary
// offsets and a footer carrying the summary CRC.
//
// Every chunk is written and flushed to the file as soon as it is closed, so a write failure
// (a full disk) is reported by the call that closed the chunk, and a file left by a process that
// died holds every chunk closed before; only the open chunk is lost.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "record/mcap/McapCompression.hpp"
#include "record/mcap/McapTypes.hpp"

namespace tavk::mcap {

struct TAVK_INTERNAL_API McapWriterOptions {
    explicit McapWriterOptions(std::string profile) : profile(std::move(profile)) {}

    std::string profile;
    std::string library = "tarvik-mcap";
    Compression compression = Compression::Zstd;
    CompressionLevel compressionLevel = CompressionLevel::Default;
    /// Target of uncompressed record bytes per chunk; a chunk is closed once it reaches this.
    std::uint64_t chunkSize = 786432;
    bool operator==(const McapWriterOptions&) const = default;
};

class TAVK_INTERNAL_API McapWriter {
public:
    McapWriter();
    ~McapWriter();
    McapWriter(const McapWriter&) = delete;
    McapWriter& operator=(const McapWriter&) = delete;

    /// Creates (replaces) the file and writes its magic and header.
    Status open(const std::string& path, const McapWriterOptions& options);
    /// Registers a schema; its id is assigned here (from 1).
    void addSchema(Schema& schema);
    /// Registers a channel; its id is assigned here (from 1).
    void addChannel(Channel& channel);
    /// Appends a message to the open chunk, closing the chunk when it reaches the target size.
    Status write(const Message& message);
    /// Closes the open chunk and writes the data end, summary and footer. Harmless when closed.
    Status close();
    bool isOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::mcap
