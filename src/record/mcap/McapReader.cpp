/*
 * Opens an mcap file, checks its header and footer, loads the summary if there is one, then finds
 * messages one by one in the data section. The open step fixes the range from dataStart to
 * dataEnd. begin() then gives a Scan its own copy of the summary's schemas and channels, and
 * advance() walks the records, going down into decompressed chunks, until handle() accepts a
 * message. A Scan points into the reader's Impl, which open() and close() replace, so an iterator
 * is usable only while its reader lives and stays on the same file.
 */
#include "record/mcap/McapReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "record/mcap/McapBytes.hpp"
#include "record/mcap/McapCompression.hpp"

namespace tavk::mcap {

using bytes::Cursor;

namespace {

constexpr std::uint64_t RECORD_PREFIX = 1 + 8;  // opcode and length
// 37 bytes: prefix 9, body 20 (summary start 8, summary offset start 8, CRC 4) and closing magic
// 8. The size is fixed, so the footer is found by counting back from the end of the file.
constexpr std::uint64_t FOOTER_SIZE = RECORD_PREFIX + 20 + sizeof(MAGIC);
// No chunk this reader accepts decompresses to more than this, whatever its record claims.
constexpr std::uint64_t MAX_CHUNK_SIZE = std::uint64_t{1} << 30;
// LZ4 cannot expand data by more than 255 times (plus its frame overhead).
constexpr std::uint64_t LZ4_MAX_RATIO = 255;
// Nor zstd by more than 32768 times: its densest block, a 4-byte run, stands for 128 KiB.
constexpr std::uint64_t ZSTD_MAX_RATIO = 32768;

std::string at(std::uint64_t offset) { return " at offset " + std::to_string(offset); }

// Copies the fields out of body, so the schema outlives the buffer it was parsed from.
std::shared_ptr<const Schema> parseSchema(const std::uint8_t* body, std::uint64_t size) {
    Cursor c(body, size, "schema");
    auto schema = std::make_shared<Schema>();
    schema->id = c.u16();
    schema->name = c.string();
    schema->encoding = c.string();
    const std::uint32_t length = c.u32();
    const auto* data = c.take(length);
    schema->data.assign(data, data + length);
    return schema;
}

// The schema id is only stored here. handle() looks it up when a message needs it, so a channel
// record may come before its schema's.
std::shared_ptr<const Channel> parseChannel(const std::uint8_t* body, std::uint64_t size) {
    Cursor c(body, size, "channel");
    auto channel = std::make_shared<Channel>();
    channel->id = c.u16();
    channel->schemaId = c.u16();
    channel->topic = c.string();
    channel->messageEncoding = c.string();
    channel->metadata = c.stringMap();
    return channel;
}

}  // namespace

// State of one opened file. The reader swaps in a fresh Impl instead of clearing fields, and the
// old one's destructor closes its descriptor, so nothing carries over from one file to the next.
struct McapReader::Impl {
    int fd = -1;
    std::string path;
    std::uint64_t fileSize = 0;
    Header header;
    std::uint64_t dataStart = 0;
    // End of what a scan may read, exclusive: the file size without a footer, the footer's
    // position without a summary, otherwise the summary's start.
    std::uint64_t dataEnd = 0;
    bool complete = false;  // a footer closes the file: nothing may run past the data end
    bool summary = false;
    std::optional<Statistics> statistics;
    std::vector<ChunkIndex> chunkIndexes;
    std::unordered_map<SchemaId, std::shared_ptr<const Schema>> schemas;
    std::unordered_map<ChannelId, std::shared_ptr<const Channel>> channels;

    ~Impl() {
        if (fd >= 0) ::close(fd);
    }

    // Fills all of out or throws. pread may return less than asked, so the loop goes on where the
    // last call stopped. It leaves the descriptor's own position alone, so several scans can share
    // fd.
    void readAt(std::uint64_t offset, std::uint8_t* out, std::uint64_t size) const {
        while (size > 0) {
            const auto got = ::pread(fd, out, size, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error("read error in " + path + ": " + std::strerror(errno));
            // The end came although the sizes checked beforehand left room, for instance because
            // the file shrank after fstat.
            if (got == 0) throw std::runtime_error("unexpected end of " + path + at(offset));
            out += got;
            offset += static_cast<std::uint64_t>(got);
            size -= static_cast<std::uint64_t>(got);
        }
    }

    void readSummary(std::uint64_t summaryStart, std::uint64_t footerPosition, std::uint32_t expectedCrc) {
        // The CRC runs on into the footer up to its own field, so the region takes in 25 footer
        // bytes too: prefix 9 and two offsets of 8. A summary of 1000 bytes gives a region of
        // 1025.
        std::vector<std::uint8_t> region(footerPosition - summaryStart + RECORD_PREFIX + 16);
        readAt(summaryStart, region.data(), region.size());
        // A stored 0 stands for "no CRC", so nothing is compared then.
        if (expectedCrc != 0) {
            const auto crc = static_cast<std::uint32_t>(crc32(0, region.data(), static_cast<uInt>(region.size())));
            if (crc != expectedCrc) throw std::runtime_error("summary CRC mismatch");
        }
        // Limited to the summary itself, so the footer bytes at the region's tail are not taken
        // for a record.
        Cursor records(region.data(), footerPosition - summaryStart, "summary");
        while (records.remaining() > 0) {
            const auto op = static_cast<Opcode>(records.u8());
            const std::uint64_t length = records.u64();
            // Moves past the whole body whatever its kind. The branches parse it with cursors of
            // their own, so fields they leave unread do not shift the next record.
            const auto* body = records.take(length);
            if (op == Opcode::Schema) {
                auto s = parseSchema(body, length);
                schemas[s->id] = s;
            } else if (op == Opcode::Channel) {
                auto c = parseChannel(body, length);
                channels[c->id] = c;
            } else if (op == Opcode::Statistics) {
                Cursor c(body, length, "statistics");
                Statistics s;
                s.messageCount = c.u64();
                s.schemaCount = c.u16();
                s.channelCount = c.u32();
                s.attachmentCount = c.u32();
                s.metadataCount = c.u32();
                s.chunkCount = c.u32();
                s.messageStartTime = c.u64();
                s.messageEndTime = c.u64();
                const std::uint32_t mapLength = c.u32();
                // The map's length counts bytes, not entries. An entry takes 10, a 2-byte channel
                // id and an 8-byte count, so a length of 30 means three channels.
                Cursor counts(c.take(mapLength), mapLength, "statistics");
                while (counts.remaining() > 0) {
                    const auto id = counts.u16();
                    s.channelMessageCounts[id] = counts.u64();
                }
                statistics = std::move(s);
            } else if (op == Opcode::ChunkIndex) {
                Cursor c(body, length, "chunk index");
                ChunkIndex ci;
                ci.messageStartTime = c.u64();
                ci.messageEndTime = c.u64();
                ci.chunkStartOffset = c.u64();
                ci.chunkLength = c.u64();
                const std::uint32_t mapLength = c.u32();
                Cursor offsets(c.take(mapLength), mapLength, "chunk index");
                while (offsets.remaining() > 0) {
                    const auto id = offsets.u16();
                    ci.messageIndexOffsets[id] = offsets.u64();
                }
                ci.messageIndexLength = c.u64();
                ci.compression = c.string();
                ci.compressedSize = c.u64();
                ci.uncompressedSize = c.u64();
                chunkIndexes.push_back(std::move(ci));
            }
        }
    }

    // Works from the outside in: header, footer, summary. Damage throws, and McapReader::open
    // turns that into a Status. A missing footer is no error: complete stays false and dataEnd
    // stays at the file size.
    void open() {
        struct stat info {};
        if (::fstat(fd, &info) != 0) throw std::runtime_error(std::strerror(errno));
        // What follows needs a known size and reads at chosen offsets, which a pipe cannot give.
        if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + " is not a regular file");
        fileSize = static_cast<std::uint64_t>(info.st_size);
        // 17 bytes, the opening magic and the header record's prefix. This also keeps the
        // subtraction in the header length check from wrapping.
        if (fileSize < sizeof(MAGIC) + RECORD_PREFIX) throw std::runtime_error("file too short to be an mcap file");
        std::uint8_t start[sizeof(MAGIC) + RECORD_PREFIX];
        readAt(0, start, sizeof(start));
        if (std::memcmp(start, MAGIC, sizeof(MAGIC)) != 0) throw std::runtime_error("not an mcap file (bad magic)");
        if (start[8] != static_cast<std::uint8_t>(Opcode::Header)) throw std::runtime_error("missing header record");
        const std::uint64_t headerLength = bytes::getLE(start + 9, 8);
        // Compared by subtraction, because adding to a huge headerLength could wrap, and done
        // before the body is allocated. A file of 100 bytes leaves at most 83 for the header's
        // body.
        if (headerLength > fileSize - sizeof(start)) throw std::runtime_error("truncated header record");
        std::vector<std::uint8_t> body(headerLength);
        readAt(sizeof(start), body.data(), body.size());
        Cursor c(body.data(), body.size(), "header");
        header.profile = c.string();
        header.library = c.string();
        dataStart = sizeof(start) + headerLength;
        dataEnd = fileSize;

        // No room for a footer after the header, so the file counts as unfinished. Without this
        // test footerPosition could fall inside the header.
        if (fileSize - dataStart < FOOTER_SIZE) return;
        std::uint8_t footer[FOOTER_SIZE];
        const std::uint64_t footerPosition = fileSize - FOOTER_SIZE;
        readAt(footerPosition, footer, sizeof(footer));
        if (std::memcmp(footer + FOOTER_SIZE - sizeof(MAGIC), MAGIC, sizeof(MAGIC)) != 0 ||
            footer[0] != static_cast<std::uint8_t>(Opcode::Footer) || bytes::getLE(footer + 1, 8) != 20) {
            return;  // no footer: the writer did not finish; scan what is there
        }
        complete = true;
        dataEnd = footerPosition;
        const std::uint64_t summaryStart = bytes::getLE(footer + 9, 8);
        // A finished file without a summary; its data section ends at the footer, as set above.
        if (summaryStart == 0) return;
        // A start equal to footerPosition passes as an empty summary. The upper bound keeps the
        // size computed in readSummary() from wrapping.
        if (summaryStart < dataStart || summaryStart > footerPosition) {
            throw std::runtime_error("footer points outside the file");
        }
        // Byte 25 of the footer is where the CRC starts, after the prefix (9) and two offsets (8 +
        // 8).
        readSummary(summaryStart, footerPosition, static_cast<std::uint32_t>(bytes::getLE(footer + 25, 4)));
        // Reached only when readSummary() did not throw, so a damaged summary is not reported as
        // present.
        summary = true;
        dataEnd = summaryStart;
    }
};

McapReader::McapReader() : impl(std::make_unique<Impl>()) {}
McapReader::~McapReader() = default;

// The fresh Impl closes a file opened earlier, even if the new path then cannot be opened.
Status McapReader::open(const std::string& path) {
    impl = std::make_unique<Impl>();
    impl->path = path;
    impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl->fd < 0) return Status(StatusCode::OpenFailed, path + ": " + std::strerror(errno));
    try {
        impl->open();
    } catch (const std::exception& error) {
        // Drops the descriptor and whatever was parsed before the failure, so the accessors show
        // an empty reader and not half a file.
        impl = std::make_unique<Impl>();
        return Status(StatusCode::InvalidFile, path + ": " + error.what());
    }
    return {};
}

void McapReader::close() { impl = std::make_unique<Impl>(); }

const Header& McapReader::header() const { return impl->header; }
bool McapReader::hasSummary() const { return impl->summary; }
const std::optional<Statistics>& McapReader::statistics() const { return impl->statistics; }
const std::vector<ChunkIndex>& McapReader::chunkIndexes() const { return impl->chunkIndexes; }
const std::unordered_map<SchemaId, std::shared_ptr<const Schema>>& McapReader::schemas() const {
    return impl->schemas;
}
const std::unordered_map<ChannelId, std::shared_ptr<const Channel>>& McapReader::channels() const {
    return impl->channels;
}

// Reads nothing yet. The view keeps a pointer to this reader, which must outlive it, and begin()
// starts the reading.
LinearMessageView McapReader::readMessages(Timestamp start, Timestamp end) const {
    return LinearMessageView(*this, start, end);
}

// One pass over the data section.
struct LinearMessageView::Iterator::Scan {
    const McapReader::Impl* file = nullptr;
    Timestamp start = 0;
    Timestamp end = MAX_TIME;
    // Offset in the file of the next record outside chunks. While a chunk is walked it already
    // points past that chunk.
    std::uint64_t position = 0;
    std::vector<std::uint8_t> record;  // body of the current record outside chunks
    std::vector<std::uint8_t> chunk;   // records of the current chunk, decompressed
    std::uint64_t chunkPosition = 0;
    bool inChunk = false;
    bool done = false;
    std::unordered_map<SchemaId, std::shared_ptr<const Schema>> schemas;
    std::unordered_map<ChannelId, std::shared_ptr<const Channel>> channels;
    // The view's message is a reference to this member, so parsing the next message changes what
    // an earlier reference shows.
    Message current;
    // Empty while searching and at the end, set when a message is ready to hand out.
    std::optional<MessageView> view;

    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("damaged mcap file " + file->path + ": " + what);
    }

    // Handles one record; true when it is a message to hand out.
    bool handle(Opcode op, const std::uint8_t* body, std::uint64_t length) {
        // Parse and lookup errors do not name the file; fail() rethrows them with its path.
        try {
            if (op == Opcode::Schema) {
                auto s = parseSchema(body, length);
                schemas[s->id] = s;
            } else if (op == Opcode::Channel) {
                auto c = parseChannel(body, length);
                channels[c->id] = c;
            } else if (op == Opcode::Message) {
                Cursor c(body, length, "message");
                current.channelId = c.u16();
                current.sequence = c.u32();
                current.logTime = c.u64();
                current.publishTime = c.u64();
                current.dataSize = c.remaining();
                current.data = c.take(current.dataSize);
                // Looked up before the time filter, so a message on an unknown channel is reported
                // even if its time lies outside the requested range.
                const auto channel = channels.find(current.channelId);
                if (channel == channels.end()) {
                    throw std::runtime_error("message on unknown channel " + std::to_string(current.channelId));
                }
                std::shared_ptr<const Schema> schema;
                // Schema id 0 means the channel has none, and the view then carries a null schema.
                if (channel->second->schemaId != 0) {
                    const auto found = schemas.find(channel->second->schemaId);
                    if (found == schemas.end()) {
                        throw std::runtime_error("channel " + std::to_string(current.channelId) +
                                                 " names unknown schema " +
                                                 std::to_string(channel->second->schemaId));
                    }
                    schema = found->second;
                }
                // The range is half-open: with start 10 and end 20, log times 10 and 19 pass and
                // 20 does not.
                if (current.logTime < start || current.logTime >= end) return false;
                view.reset();
                // Built in place, since the reference member of MessageView rules out assignment.
                // A caller may copy the channel and schema pointers to keep them past the next
                // step, but the message and its data do not last that long.
                view.emplace(MessageView{current, channel->second, schema});
                return true;
            }
        } catch (const std::runtime_error& error) {
            fail(error.what());
        }
        return false;
    }

    // Turns the chunk in `record` into plain records in `chunk`. The order matters: the size limit
    // depends on the compression's name and must hold before decompress() runs, and the CRC needs
    // the decompressed bytes. The offset serves only the error messages.
    void openChunk(std::uint64_t offset) {
        Cursor c(record.data(), record.size(), "chunk");
        std::string compression;
        std::uint64_t uncompressedSize = 0;
        std::uint32_t crc = 0;
        const std::uint8_t* records = nullptr;
        std::uint64_t recordsLength = 0;
        try {
            c.u64();  // message start time
            c.u64();  // message end time
            uncompressedSize = c.u64();
            crc = c.u32();
            compression = c.string();
            recordsLength = c.u64();
            // Points into `record`, which must stay unchanged until decompress() is done.
            records = c.take(recordsLength);
        } catch (const std::runtime_error& error) {
            fail(error.what() + at(offset));
        }
        if (!compression.empty() && compression != "lz4" && compression != "zstd") {
            fail("unsupported chunk compression \"" + compression + "\"" + at(offset));
        }
        // 100 stored bytes may declare up to 100 * 255 + 1024 = 26524 bytes as lz4 and 3276800 as
        // zstd. An uncompressed chunk has no ratio to check, because decompress() throws when the
        // sizes differ.
        if (uncompressedSize > MAX_CHUNK_SIZE ||
            (compression == "lz4" && uncompressedSize > recordsLength * LZ4_MAX_RATIO + 1024) ||
            (compression == "zstd" && uncompressedSize > recordsLength * ZSTD_MAX_RATIO)) {
            fail("chunk declares " + std::to_string(uncompressedSize) + " bytes, more than it can hold" + at(offset));
        }
        try {
            decompress(compression, records, recordsLength, uncompressedSize, chunk);
        } catch (const std::runtime_error& error) {
            fail(error.what() + at(offset));
        }
        if (crc != 0 && static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size()))) != crc) {
            fail("chunk CRC mismatch" + at(offset));
        }
        chunkPosition = 0;
        inChunk = true;
    }

    // Ends in one of two states: view set to the next accepted message, or done set and view
    // empty. Each round takes one record, from the open chunk if there is one and otherwise from
    // the file at position.
    void advance() {
        view.reset();
        while (!done) {
            if (inChunk) {
                // The chunk is used up, at once if it was empty, and the scan goes on in the file
                // behind it.
                if (chunkPosition == chunk.size()) {
                    inChunk = false;
                    continue;
                }
                // Damage even in an unfinished file, since the chunk itself was complete. It also
                // keeps the subtraction in the length check below from wrapping.
                if (chunk.size() - chunkPosition < RECORD_PREFIX) fail("truncated record in chunk");
                const auto op = static_cast<Opcode>(chunk[chunkPosition]);
                const std::uint64_t length = bytes::getLE(chunk.data() + chunkPosition + 1, 8);
                if (length > chunk.size() - chunkPosition - RECORD_PREFIX) fail("record runs past its chunk");
                const auto* body = chunk.data() + chunkPosition + RECORD_PREFIX;
                chunkPosition += RECORD_PREFIX + length;
                if (handle(op, body, length)) return;
                continue;
            }
            const std::uint64_t offset = position;
            if (offset >= file->dataEnd) {
                done = true;
                break;
            }
            // A record cut short ends a file that was never finished; in a finished one it is damage.
            if (file->dataEnd - offset < RECORD_PREFIX) {
                if (file->complete) fail("truncated record" + at(offset));
                done = true;
                break;
            }
            std::uint8_t prefix[RECORD_PREFIX];
            file->readAt(offset, prefix, sizeof(prefix));
            const auto op = static_cast<Opcode>(prefix[0]);
            const std::uint64_t length = bytes::getLE(prefix + 1, 8);
            // With dataEnd at 1000 and a record at 900, a length of up to 91 fits. The length is
            // not added to the offset before this check, as a corrupt one could wrap.
            if (length > file->dataEnd - offset - RECORD_PREFIX) {
                if (file->complete) fail("record runs past the data section" + at(offset));
                done = true;
                break;
            }
            // Set before the record is looked at, so skipping, opening a chunk and returning a
            // message all leave it at the next record.
            position = offset + RECORD_PREFIX + length;
            // Stops even if dataEnd lies further on, as in a file cut off within its summary:
            // without a footer that summary still counts as part of the range.
            if (op == Opcode::DataEnd) {
                done = true;
                break;
            }
            if (op != Opcode::Chunk && op != Opcode::Schema && op != Opcode::Channel && op != Opcode::Message) {
                continue;  // indexes, attachments, metadata and unknown kinds
            }
            // The length is known to fit in the file here, so a corrupt one cannot ask for more
            // memory than the file is long.
            record.resize(length);
            file->readAt(offset + RECORD_PREFIX, record.data(), length);
            if (op == Opcode::Chunk) {
                openChunk(offset);
                continue;
            }
            if (handle(op, record.data(), length)) return;
        }
        view.reset();
    }
};

LinearMessageView::Iterator::Iterator(std::shared_ptr<Scan> scan) : scan(std::move(scan)) {}

// Throws for an end iterator, and also for a copy whose shared scan was run to its end through
// another copy.
const MessageView& LinearMessageView::Iterator::operator*() const {
    if (!scan || !scan->view) throw std::runtime_error("mcap message iterator is at the end");
    return *scan->view;
}

// Copies of an iterator share one Scan, so stepping one moves the others. At the end the scan is
// dropped, which makes this iterator equal to end(); stepping it again does nothing.
LinearMessageView::Iterator& LinearMessageView::Iterator::operator++() {
    if (scan) {
        scan->advance();
        if (scan->done && !scan->view) scan.reset();
    }
    return *this;
}

// Compares which scan is used, not the position: iterators from two begin() calls differ until
// both have reached the end and hold null.
bool LinearMessageView::Iterator::operator==(const Iterator& other) const { return scan == other.scan; }

LinearMessageView::LinearMessageView(const McapReader& reader, Timestamp start, Timestamp end)
    : reader(&reader), start(start), end_(end) {}

LinearMessageView::Iterator LinearMessageView::begin() const {
    const auto& impl = *reader->impl;
    // A reader without an open file gives an empty pass, not an error.
    if (impl.fd < 0) return Iterator();
    auto scan = std::make_shared<Iterator::Scan>();
    scan->file = &impl;
    scan->start = start;
    scan->end = end_;
    scan->position = impl.dataStart;
    // The scan adds the records it meets to its own maps, so the reader's stay as the summary gave
    // them. Starting from the summary lets a message resolve a channel whose record the scan has
    // not met.
    scan->schemas = impl.schemas;
    scan->channels = impl.channels;
    scan->advance();
    if (!scan->view) return Iterator();
    return Iterator(std::move(scan));
}

}  // namespace tavk::mcap
