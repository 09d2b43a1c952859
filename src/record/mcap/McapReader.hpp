#pragma once

#include "utility/InternalApi.hpp"
// Reads mcap files: messages in file order, one chunk in memory at a time.
//
// With a footer and summary the summary is checked (its CRC) and read, and the data section
// ends where the summary starts; any record that runs past that end is an error. Without them
// (a recorder killed before closing) the data section is scanned up to the end of the file and a
// record cut short by the end ends the scan quietly: every complete chunk's messages are read.
// Every length is bounded by what holds it (file, chunk, record) before anything is allocated,
// chunk CRCs are checked, unknown record kinds are skipped. Errors met while stepping through
// the messages throw std::runtime_error.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "record/mcap/McapTypes.hpp"

namespace tavk::mcap {

struct TAVK_INTERNAL_API MessageView {
    const Message& message;
    std::shared_ptr<const Channel> channel;
    std::shared_ptr<const Schema> schema;
};

class McapReader;

class TAVK_INTERNAL_API LinearMessageView {
public:
    class Iterator {
    public:
        Iterator() = default;
        const MessageView& operator*() const;
        const MessageView* operator->() const { return &**this; }
        Iterator& operator++();
        bool operator==(const Iterator& other) const;
        bool operator!=(const Iterator& other) const { return !(*this == other); }

    private:
        friend class LinearMessageView;
        struct Scan;
        explicit Iterator(std::shared_ptr<Scan> scan);
        std::shared_ptr<Scan> scan;
    };

    LinearMessageView(const McapReader& reader, Timestamp start, Timestamp end);
    /// Starts a new pass from the first message; throws on a damaged file.
    Iterator begin() const;
    Iterator end() const { return Iterator(); }
    bool empty() const { return begin() == end(); }

private:
    const McapReader* reader;
    Timestamp start;
    Timestamp end_;
};

class TAVK_INTERNAL_API McapReader {
public:
    McapReader();
    ~McapReader();
    McapReader(const McapReader&) = delete;
    McapReader& operator=(const McapReader&) = delete;

    Status open(const std::string& path);
    void close();

    const Header& header() const;
    /// Whether a footer with a readable, CRC-checked summary was found.
    bool hasSummary() const;
    const std::optional<Statistics>& statistics() const;
    const std::vector<ChunkIndex>& chunkIndexes() const;
    /// Schemas and channels of the summary (empty without one).
    const std::unordered_map<SchemaId, std::shared_ptr<const Schema>>& schemas() const;
    const std::unordered_map<ChannelId, std::shared_ptr<const Channel>>& channels() const;

    /// Messages with log time in [start, end), in file order.
    LinearMessageView readMessages(Timestamp start = 0, Timestamp end = MAX_TIME) const;

private:
    friend class LinearMessageView;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::mcap
