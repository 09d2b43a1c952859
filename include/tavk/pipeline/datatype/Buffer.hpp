#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavk/common/Timestamp.hpp"
#include "tavk/pipeline/datatype/ADatatype.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

class ImgAnnotations;
class ImgFrame;

/// A message with a sequence number and host, device and optional system timestamps; the base
/// of most messages.
class TAVK_API Buffer : public ADatatype {
public:
    using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;
    using SystemTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    using SystemTime = std::chrono::time_point<std::chrono::system_clock, SystemTicks>;
    using VisualizationMessage =
        std::variant<std::shared_ptr<ImgAnnotations>, std::shared_ptr<ImgFrame>, std::monostate>;

    std::int64_t sequenceNum = 0;
    Timestamp ts;
    Timestamp tsDevice;
    std::optional<Timestamp> tsSystem;

    Buffer() = default;
    /// Payload of `size` zero bytes.
    explicit Buffer(std::uint64_t size);
    /// Payload shared by file descriptor (not mapped on this platform; the size is not used).
    explicit Buffer(long fd);
    Buffer(long fd, std::uint64_t size);
    ~Buffer() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Buffer; }
    virtual std::span<const std::uint8_t> getRecordData() const;
    virtual VisualizationMessage getVisualizationMessage() const;

    std::span<std::uint8_t> getData();
    std::span<const std::uint8_t> getData() const;
    /// Copies into the current memory when it has room, else installs a new VectorMemory.
    void setData(const std::vector<std::uint8_t>& bytes);
    /// The payload becomes a VectorMemory that takes the vector over (no copy).
    void setData(std::vector<std::uint8_t>&& bytes);
    void setData(long fd);

    std::int64_t getSequenceNum() const { return sequenceNum; }
    void setSequenceNum(std::int64_t value) { sequenceNum = value; }
    SteadyTime getTimestamp() const;
    SteadyTime getTimestampDevice() const;
    std::optional<SystemTime> getTimestampSystem() const;
    void setTimestamp(SteadyTime time);
    void setTimestampDevice(SteadyTime time);
    void setTimestampSystem(std::optional<SystemTime> time);

    /// Copies sequence number and the three timestamps; a null pointer changes nothing.
    void setBufferMetadataFrom(const Buffer* other);
    void setBufferMetadataFrom(const std::shared_ptr<Buffer>& other);

    std::string str() const;
    TAVK_MEMBER_LIST(Buffer, sequenceNum, ts, tsDevice, tsSystem)
};

}  // namespace tavk
