/*
 * Implements the basic message: a payload held through the shared pointer data, plus a sequence
 * number and three timestamps. The payload lives either in a VectorMemory or in a SharedMemory
 * built from a file descriptor, and the accessors work through their common interface. Times are
 * stored as seconds and nanoseconds and converted to clock types on each call.
 */
#include "tavk/pipeline/datatype/Buffer.hpp"

#include <algorithm>

#include "tavk/serialization/DatatypeDecoder.hpp"
#include "tavk/serialization/Wire.hpp"

namespace tavk {

TAVK_REGISTER_DATATYPE_DECODER(Buffer)

namespace {
constexpr std::int64_t NS_PER_S = 1'000'000'000;

Buffer::SteadyTime toSteady(const Timestamp& t) {
    return Buffer::SteadyTime(std::chrono::nanoseconds(t.sec * NS_PER_S + t.nsec));
}

// 2'500'000'000 ns becomes 2 s and 500'000'000 ns. For negative input both parts are zero or
// negative, so toSteady still adds up to the same value.
Timestamp fromNanoseconds(std::int64_t ns) {
    return Timestamp{ns / NS_PER_S, ns % NS_PER_S};
}
}  // namespace

Buffer::Buffer(std::uint64_t size) {
    data = std::make_shared<VectorMemory>(std::vector<std::uint8_t>(size));
}

Buffer::Buffer(long fd) {
    data = std::make_shared<SharedMemory>(static_cast<std::int32_t>(fd));
}

Buffer::Buffer(long fd, std::uint64_t) : Buffer(fd) {}

Buffer::~Buffer() = default;

void Buffer::serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const {
    metadata.clear();
    utility::serialize<SerializationType::LIBNOP_BYTES>(*this, metadata);
    datatype = getDatatype();
}

std::span<const std::uint8_t> Buffer::getRecordData() const {
    return getData();
}

Buffer::VisualizationMessage Buffer::getVisualizationMessage() const {
    return std::monostate{};
}

std::span<std::uint8_t> Buffer::getData() {
    return data->getData();
}

std::span<const std::uint8_t> Buffer::getData() const {
    // data points to a non-const memory even inside a const method; as_const selects the read-only
    // overload.
    return std::as_const(*data).getData();
}

void Buffer::setData(const std::vector<std::uint8_t>& bytes) {
    // Reuses the present memory when it has room, so others sharing it see the new bytes. The
    // rvalue overload instead installs a new memory and leaves the old one untouched.
    if (data && data->getMaxSize() >= bytes.size()) {
        data->setSize(bytes.size());
        auto span = data->getData();
        // A memory that reports room but exposes fewer bytes (shared memory) gets a new vector.
        if (span.size() >= bytes.size()) {
            std::copy(bytes.begin(), bytes.end(), span.begin());
            return;
        }
    }
    data = std::make_shared<VectorMemory>(bytes);
}

void Buffer::setData(std::vector<std::uint8_t>&& bytes) {
    data = std::make_shared<VectorMemory>(std::move(bytes));
}

void Buffer::setData(long fd) {
    data = std::make_shared<SharedMemory>(static_cast<std::int32_t>(fd));
}

Buffer::SteadyTime Buffer::getTimestamp() const {
    return toSteady(ts);
}

Buffer::SteadyTime Buffer::getTimestampDevice() const {
    return toSteady(tsDevice);
}

std::optional<Buffer::SystemTime> Buffer::getTimestampSystem() const {
    if (!tsSystem) return std::nullopt;
    // SystemTime counts steps of 100 ns, so finer digits are cut off.
    return SystemTime(SystemTicks((tsSystem->sec * NS_PER_S + tsSystem->nsec) / 100));
}

void Buffer::setTimestamp(SteadyTime time) {
    ts = fromNanoseconds(time.time_since_epoch().count());
}

void Buffer::setTimestampDevice(SteadyTime time) {
    tsDevice = fromNanoseconds(time.time_since_epoch().count());
}

void Buffer::setTimestampSystem(std::optional<SystemTime> time) {
    if (!time) {
        tsSystem.reset();
        return;
    }
    const std::int64_t ticks = time->time_since_epoch().count();
    // 12'345'678 ticks give 1 s, and 1'234'567'800 ns modulo one second leaves 234'567'800 ns.
    tsSystem = Timestamp{ticks / 10'000'000, (ticks * 100) % NS_PER_S};
}

void Buffer::setBufferMetadataFrom(const Buffer* other) {
    // Null leaves this buffer as it was. Otherwise only the sequence number and times are copied,
    // never the payload.
    if (other == nullptr) return;
    sequenceNum = other->sequenceNum;
    ts = other->ts;
    tsDevice = other->tsDevice;
    tsSystem = other->tsSystem;
}

void Buffer::setBufferMetadataFrom(const std::shared_ptr<Buffer>& other) {
    setBufferMetadataFrom(other.get());
}

}  // namespace tavk
