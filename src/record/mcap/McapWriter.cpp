/*
 * Writes an mcap file front to back without seeking. write() gathers records in a chunk in memory,
 * and when that is large enough flushChunk() compresses it and writes it with its message indexes.
 * The offsets, counts and running CRC kept on the way become the summary and footer in finish().
 * open() starts from an empty Impl, so schemas and channels must be added after it, and a channel
 * before its first message. Until close() the file has no footer, but its flushed chunks can be
 * read.
 */
#include "record/mcap/McapWriter.hpp"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "record/mcap/McapBytes.hpp"

namespace tavk::mcap {

using namespace bytes;

// Has no destructor that closes the file, so McapWriter::close() must run before an Impl is
// replaced or destroyed.
struct McapWriter::Impl {
    std::FILE* file = nullptr;
    McapWriterOptions options{""};
    std::string path;
    std::uint64_t offset = 0;      // bytes written to the file so far
    std::uint32_t dataCrc = 0;     // CRC-32 of every byte written before the data end record
    std::map<SchemaId, Schema> schemas;
    std::map<ChannelId, Channel> channels;

    // The open chunk.
    std::vector<std::uint8_t> chunk;
    // Lowest and highest log time in the open chunk, meaningful only once chunkIndex has an entry.
    Timestamp chunkStart = 0;
    Timestamp chunkEnd = 0;
    // What the open chunk has declared so far. Cleared with it, so the next chunk declares its
    // schemas and channels again.
    std::set<SchemaId> chunkSchemas;
    std::set<ChannelId> chunkChannels;
    // For each channel, the log time and the position in the uncompressed chunk of its messages,
    // in the order written.
    std::map<ChannelId, std::vector<std::pair<Timestamp, std::uint64_t>>> chunkIndex;

    std::vector<ChunkIndex> chunkIndexes;
    Statistics statistics;
    std::vector<std::uint8_t> scratch;
    std::vector<std::uint8_t> compressed;

    // Reads errno, so it has to run right after the call that failed.
    Status failure(const std::string& what) const {
        return Status(StatusCode::WriteFailed, what + " " + path + ": " + std::strerror(errno));
    }

    // Writes bytes, keeping the offset and the running CRC; false on a short write.
    bool put(const std::uint8_t* data, std::size_t size, std::uint32_t* crc) {
        if (size == 0) return true;
        if (std::fwrite(data, 1, size, file) != size) return false;
        // The offset and CRC move only after a full write. A null crc is passed for bytes that no
        // running CRC covers: the data end record and the footer.
        offset += size;
        if (crc != nullptr) *crc = static_cast<std::uint32_t>(crc32(*crc, data, static_cast<uInt>(size)));
        return true;
    }
    bool put(const std::vector<std::uint8_t>& data, std::uint32_t* crc) { return put(data.data(), data.size(), crc); }

    // Adds 9 bytes to the body: the opcode and an 8-byte length that does not count those 9.
    static void record(std::vector<std::uint8_t>& out, Opcode op, const std::vector<std::uint8_t>& body) {
        putU8(out, static_cast<std::uint8_t>(op));
        putU64(out, body.size());
        putBytes(out, body.data(), body.size());
    }

    static std::vector<std::uint8_t> schemaBody(const Schema& s) {
        std::vector<std::uint8_t> b;
        putU16(b, s.id);
        putString(b, s.name);
        putString(b, s.encoding);
        putU32(b, static_cast<std::uint32_t>(s.data.size()));
        putBytes(b, s.data.data(), s.data.size());
        return b;
    }

    static std::vector<std::uint8_t> channelBody(const Channel& c) {
        std::vector<std::uint8_t> b;
        putU16(b, c.id);
        putU16(b, c.schemaId);
        putString(b, c.topic);
        putString(b, c.messageEncoding);
        // Built apart because its length in bytes, not its number of entries, goes in front of it.
        std::vector<std::uint8_t> map;
        for (const auto& [key, value] : c.metadata) {
            putString(map, key);
            putString(map, value);
        }
        putU32(b, static_cast<std::uint32_t>(map.size()));
        putBytes(b, map.data(), map.size());
        return b;
    }

    // Closes the open chunk: chunk record, then one message index per channel. Flushed at once.
    Status flushChunk() {
        // No empty chunk is written, so finish() can call this without checking.
        if (chunk.empty()) return {};
        // Taken before compression, since the reader checks it against the decompressed bytes.
        const auto uncompressedCrc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
        try {
            compress(options.compression, options.compressionLevel, chunk.data(), chunk.size(), compressed);
        } catch (const std::exception& error) {
            return Status(StatusCode::WriteFailed, error.what());
        }
        const char* compression = compressionName(options.compression);

        ChunkIndex index;
        index.messageStartTime = chunkStart;
        index.messageEndTime = chunkEnd;
        // Read before anything is written, so it is the position of the chunk's opcode byte.
        index.chunkStartOffset = offset;
        index.compression = compression;
        index.compressedSize = compressed.size();
        index.uncompressedSize = chunk.size();

        scratch.clear();
        // Times 8 + 8, uncompressed size 8, CRC 4, name length 4, name, compressed length 8, then
        // the data. For "lz4" with 1000 compressed bytes that is 43 + 1000 = 1043, and chunkLength
        // becomes 1052.
        const std::uint64_t bodyLength = 8 + 8 + 8 + 4 + 4 + std::strlen(compression) + 8 + compressed.size();
        putU8(scratch, static_cast<std::uint8_t>(Opcode::Chunk));
        putU64(scratch, bodyLength);
        putU64(scratch, chunkStart);
        putU64(scratch, chunkEnd);
        putU64(scratch, chunk.size());
        putU32(scratch, uncompressedCrc);
        putString(scratch, compression);
        putU64(scratch, compressed.size());
        // The compressed data is written straight from its own buffer, not copied into scratch
        // first. The two parts together must match bodyLength.
        if (!put(scratch, &dataCrc) || !put(compressed, &dataCrc)) return failure("Failed to write chunk to");
        index.chunkLength = 1 + 8 + bodyLength;

        const std::uint64_t indexesStart = offset;
        for (const auto& [channelId, entries] : chunkIndex) {
            index.messageIndexOffsets[channelId] = offset;
            std::vector<std::uint8_t> body;
            putU16(body, channelId);
            // A length in bytes at 16 per entry, so three messages give 48.
            putU32(body, static_cast<std::uint32_t>(entries.size() * 16));
            for (const auto& [time, position] : entries) {
                putU64(body, time);
                putU64(body, position);
            }
            scratch.clear();
            record(scratch, Opcode::MessageIndex, body);
            if (!put(scratch, &dataCrc)) return failure("Failed to write message index to");
        }
        index.messageIndexLength = offset - indexesStart;
        // Moves the chunk out of the stdio buffer, so it stays readable if the process is killed
        // later.
        if (std::fflush(file) != 0) return failure("Failed to write chunk to");

        // Noted only now, so the summary does not list a chunk whose writes failed.
        chunkIndexes.push_back(std::move(index));
        ++statistics.chunkCount;
        chunk.clear();
        chunkSchemas.clear();
        chunkChannels.clear();
        chunkIndex.clear();
        return {};
    }

    // The last chunk goes first, because it still changes the offset, the data CRC, the chunk
    // count and the list of chunk indexes written below.
    Status finish() {
        if (Status s = flushChunk(); !s.ok()) return s;
        scratch.clear();
        std::vector<std::uint8_t> body;
        // The CRC stops before the data end record that carries it, hence the null crc in the
        // put() below.
        putU32(body, dataCrc);
        record(scratch, Opcode::DataEnd, body);
        if (!put(scratch, nullptr)) return failure("Failed to write data end to");

        // Summary: schemas, channels, statistics, chunk indexes; each group noted for the offsets.
        const std::uint64_t summaryStart = offset;
        std::uint32_t summaryCrc = 0;
        std::vector<std::tuple<Opcode, std::uint64_t, std::uint64_t>> groups;
        // Writes the records of one kind next to each other and notes where they lie. A kind
        // without records leaves no entry in groups and counts as success.
        auto group = [&](Opcode op, const std::vector<std::vector<std::uint8_t>>& bodies) {
            if (bodies.empty()) return true;
            const std::uint64_t start = offset;
            for (const auto& b : bodies) {
                scratch.clear();
                record(scratch, op, b);
                if (!put(scratch, &summaryCrc)) return false;
            }
            groups.emplace_back(op, start, offset - start);
            return true;
        };
        std::vector<std::vector<std::uint8_t>> schemaBodies, channelBodies, chunkIndexBodies;
        for (const auto& [id, s] : schemas) schemaBodies.push_back(schemaBody(s));
        for (const auto& [id, c] : channels) channelBodies.push_back(channelBody(c));
        std::vector<std::uint8_t> stats;
        putU64(stats, statistics.messageCount);
        // Counts what was added to the writer, including schemas and channels that no message
        // used.
        putU16(stats, static_cast<std::uint16_t>(schemas.size()));
        putU32(stats, static_cast<std::uint32_t>(channels.size()));
        // Attachment and metadata counts, both 0 because this writer produces neither kind.
        putU32(stats, 0);
        putU32(stats, 0);
        putU32(stats, statistics.chunkCount);
        putU64(stats, statistics.messageStartTime);
        putU64(stats, statistics.messageEndTime);
        std::vector<std::uint8_t> counts;
        for (const auto& [id, n] : statistics.channelMessageCounts) {
            putU16(counts, id);
            putU64(counts, n);
        }
        putU32(stats, static_cast<std::uint32_t>(counts.size()));
        putBytes(stats, counts.data(), counts.size());
        for (const auto& ci : chunkIndexes) {
            std::vector<std::uint8_t> b;
            putU64(b, ci.messageStartTime);
            putU64(b, ci.messageEndTime);
            putU64(b, ci.chunkStartOffset);
            putU64(b, ci.chunkLength);
            std::vector<std::uint8_t> offsets;
            for (const auto& [id, o] : ci.messageIndexOffsets) {
                putU16(offsets, id);
                putU64(offsets, o);
            }
            putU32(b, static_cast<std::uint32_t>(offsets.size()));
            putBytes(b, offsets.data(), offsets.size());
            putU64(b, ci.messageIndexLength);
            putString(b, ci.compression);
            putU64(b, ci.compressedSize);
            putU64(b, ci.uncompressedSize);
            chunkIndexBodies.push_back(std::move(b));
        }
        // Stops at the first group that fails. Statistics are written even for a file without
        // messages, so the summary is never empty.
        if (!group(Opcode::Schema, schemaBodies) || !group(Opcode::Channel, channelBodies) ||
            !group(Opcode::Statistics, {stats}) || !group(Opcode::ChunkIndex, chunkIndexBodies)) {
            return failure("Failed to write summary to");
        }

        const std::uint64_t summaryOffsetStart = offset;
        // One record per group, telling where its kind starts and how many bytes it takes.
        for (const auto& [op, start, length] : groups) {
            std::vector<std::uint8_t> b;
            putU8(b, static_cast<std::uint8_t>(op));
            putU64(b, start);
            putU64(b, length);
            scratch.clear();
            record(scratch, Opcode::SummaryOffset, b);
            if (!put(scratch, &summaryCrc)) return failure("Failed to write summary offsets to");
        }

        // The footer's CRC covers the summary, the offsets and the footer up to the CRC itself.
        scratch.clear();
        // Not built with record(), because the CRC inside the body also covers the opcode and
        // length. At that point scratch holds 1 + 8 + 8 + 8 = 25 bytes, the same 25 that the
        // reader adds to its summary region.
        putU8(scratch, static_cast<std::uint8_t>(Opcode::Footer));
        putU64(scratch, 20);
        putU64(scratch, summaryStart);
        putU64(scratch, summaryOffsetStart);
        summaryCrc = static_cast<std::uint32_t>(crc32(summaryCrc, scratch.data(), static_cast<uInt>(scratch.size())));
        putU32(scratch, summaryCrc);
        putBytes(scratch, MAGIC, sizeof(MAGIC));
        if (!put(scratch, nullptr)) return failure("Failed to write footer to");
        if (std::fflush(file) != 0) return failure("Failed to write footer to");
        return {};
    }
};

McapWriter::McapWriter() : impl(std::make_unique<Impl>()) {}

// Finishes a file that is still open, but the Status is lost here. Call close() first to learn of
// a failure.
McapWriter::~McapWriter() { close(); }

bool McapWriter::isOpen() const { return impl->file != nullptr; }

Status McapWriter::open(const std::string& path, const McapWriterOptions& options) {
    // Finishes the file opened before, if there is one, without returning its Status.
    close();
    impl = std::make_unique<Impl>();
    impl->options = options;
    impl->path = path;
    impl->file = std::fopen(path.c_str(), "wb");
    if (impl->file == nullptr) return Status(StatusCode::OpenFailed, path + ": " + std::strerror(errno));
    // The magic and header are covered by dataCrc too, which starts at the first byte of the file.
    std::vector<std::uint8_t> out(MAGIC, MAGIC + sizeof(MAGIC));
    std::vector<std::uint8_t> body;
    putString(body, options.profile);
    putString(body, options.library);
    Impl::record(out, Opcode::Header, body);
    // Flushed at once: an output that takes nothing (a full disk) fails here, not later.
    if (!impl->put(out, &impl->dataCrc) || std::fflush(impl->file) != 0) {
        Status status(StatusCode::OpenFailed, path + ": " + std::strerror(errno));
        std::fclose(impl->file);
        // Makes isOpen() false and keeps close() from closing the same file again.
        impl->file = nullptr;
        return status;
    }
    return {};
}

void McapWriter::addSchema(Schema& schema) {
    // Ids start at 1 because 0 in a channel means "no schema". The id is also set in the caller's
    // object, to be used as a channel's schemaId. The writer keeps a copy, so later changes to
    // that object have no effect.
    schema.id = static_cast<SchemaId>(impl->schemas.size() + 1);
    impl->schemas[schema.id] = schema;
}

// Sets the id that messages must carry. The channel's schemaId has to be set before this call,
// because the copy stored here is what the chunks and the summary repeat.
void McapWriter::addChannel(Channel& channel) {
    channel.id = static_cast<ChannelId>(impl->channels.size() + 1);
    impl->channels[channel.id] = channel;
}

// Success may mean only that the message is in the open chunk. An output error shows up in the
// call that flushes the chunk, or in close().
Status McapWriter::write(const Message& message) {
    auto& d = *impl;
    if (d.file == nullptr) return Status(StatusCode::NotOpen, "writer is not open");
    const auto channel = d.channels.find(message.channelId);
    if (channel == d.channels.end()) {
        return Status(StatusCode::WriteFailed, "unknown channel " + std::to_string(message.channelId));
    }
    // Each chunk declares the schema and channel of its messages, so a chunk read on its own
    // (a file without summary) still says what its messages are.
    const SchemaId schemaId = channel->second.schemaId;
    // The schema goes in before the channel and both before the message, since the reader looks
    // them up as soon as it meets the message.
    if (schemaId != 0 && !d.chunkSchemas.count(schemaId)) {
        const auto schema = d.schemas.find(schemaId);
        if (schema != d.schemas.end()) Impl::record(d.chunk, Opcode::Schema, Impl::schemaBody(schema->second));
        d.chunkSchemas.insert(schemaId);
    }
    if (!d.chunkChannels.count(message.channelId)) {
        Impl::record(d.chunk, Opcode::Channel, Impl::channelBody(channel->second));
        d.chunkChannels.insert(message.channelId);
    }

    // Empty until the chunk's first message, which sets both bounds; otherwise times left from the
    // previous chunk would widen them.
    if (d.chunkIndex.empty()) {
        d.chunkStart = message.logTime;
        d.chunkEnd = message.logTime;
    }
    d.chunkStart = std::min(d.chunkStart, message.logTime);
    d.chunkEnd = std::max(d.chunkEnd, message.logTime);
    // Must come before the message is appended: chunk.size() is then the position of its opcode
    // byte, behind a schema or channel record just added.
    d.chunkIndex[message.channelId].emplace_back(message.logTime, d.chunk.size());

    // 22 fixed bytes and the data: a payload of 10 gives a body of 32 and a record of 41 bytes.
    const std::uint64_t bodyLength = 2 + 4 + 8 + 8 + message.dataSize;
    putU8(d.chunk, static_cast<std::uint8_t>(Opcode::Message));
    putU64(d.chunk, bodyLength);
    putU16(d.chunk, message.channelId);
    putU32(d.chunk, message.sequence);
    putU64(d.chunk, message.logTime);
    putU64(d.chunk, message.publishTime);
    putBytes(d.chunk, message.data, message.dataSize);

    auto& stats = d.statistics;
    // Without this the initial 0 would remain the smallest start time. Messages may come out of
    // time order, so both bounds are updated for later ones.
    if (stats.messageCount == 0) {
        stats.messageStartTime = message.logTime;
        stats.messageEndTime = message.logTime;
    }
    stats.messageStartTime = std::min(stats.messageStartTime, message.logTime);
    stats.messageEndTime = std::max(stats.messageEndTime, message.logTime);
    ++stats.messageCount;
    ++stats.channelMessageCounts[message.channelId];

    // Tested after appending, so a chunk can pass chunkSize by its last message, and a message
    // larger than chunkSize stays in one piece.
    if (d.chunk.size() >= d.options.chunkSize) return d.flushChunk();
    return {};
}

// Does nothing when no file is open, so the destructor can run it after an explicit close().
Status McapWriter::close() {
    auto& d = *impl;
    if (d.file == nullptr) return {};
    Status status = d.finish();
    // fclose runs even after finish() failed, so the handle is released, but the earlier error is
    // the one returned.
    if (std::fclose(d.file) != 0 && status.ok()) status = d.failure("Failed to close");
    d.file = nullptr;
    return status;
}

}  // namespace tavk::mcap
