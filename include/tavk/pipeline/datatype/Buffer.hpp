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
    /// Host and device times: a steady clock in nanoseconds.
    using SteadyTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;
    /// Ticks of 100 ns, the unit of the system timestamp.
    using SystemTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    /// Wall-clock time of the device's system clock.
    using SystemTime = std::chrono::time_point<std::chrono::system_clock, SystemTicks>;
    /// What a viewer shows for the message: annotations, an image, or nothing.
    using VisualizationMessage =
        std::variant<std::shared_ptr<ImgAnnotations>, std::shared_ptr<ImgFrame>, std::monostate>;

    std::int64_t sequenceNum = 0;       ///< counts the messages of one source; pairs a result with its input
    Timestamp ts;                       ///< the message's time on the host's steady clock
    Timestamp tsDevice;                 ///< the message's time on the device's own clock
    std::optional<Timestamp> tsSystem;  ///< the device's wall-clock time, when it reports one

    /// An empty message: no payload, sequence number 0, zero times.
    Buffer() = default;
    /// Payload of `size` zero bytes.
    explicit Buffer(std::uint64_t size);
    /// Payload shared by file descriptor (not mapped on this platform; the size is not used).
    explicit Buffer(long fd);
    /// As Buffer(long); `size` is not used either.
    Buffer(long fd, std::uint64_t size);
    ~Buffer() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Buffer; }
    /// The bytes a recorder stores for the message: the payload unless a message says otherwise.
    virtual std::span<const std::uint8_t> getRecordData() const;
    /// What a viewer shows; nothing unless a message says otherwise.
    virtual VisualizationMessage getVisualizationMessage() const;

    /// The payload bytes, writable.
    std::span<std::uint8_t> getData();
    /// The payload bytes.
    std::span<const std::uint8_t> getData() const;
    /// Copies into the current memory when it has room, else installs a new VectorMemory.
    void setData(const std::vector<std::uint8_t>& bytes);
    /// The payload becomes a VectorMemory that takes the vector over (no copy).
    void setData(std::vector<std::uint8_t>&& bytes);
    /// The payload becomes the memory shared by file descriptor `fd`.
    void setData(long fd);

    /// See sequenceNum.
    std::int64_t getSequenceNum() const { return sequenceNum; }
    /// See sequenceNum.
    void setSequenceNum(std::int64_t value) { sequenceNum = value; }
    /// The host time (ts).
    SteadyTime getTimestamp() const;
    /// The device time (tsDevice).
    SteadyTime getTimestampDevice() const;
    /// The device's wall-clock time; empty when it reported none.
    std::optional<SystemTime> getTimestampSystem() const;
    /// Sets the host time.
    void setTimestamp(SteadyTime time);
    /// Sets the device time.
    void setTimestampDevice(SteadyTime time);
    /// Sets (or, empty, clears) the wall-clock time.
    void setTimestampSystem(std::optional<SystemTime> time);

    /// Copies sequence number and the three timestamps; a null pointer changes nothing.
    void setBufferMetadataFrom(const Buffer* other);
    /// The same from a shared message.
    void setBufferMetadataFrom(const std::shared_ptr<Buffer>& other);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Buffer, sequenceNum, ts, tsDevice, tsSystem)
};

}  // namespace tavk
