/*
 * Reads the header and the input and output tables of a neural network blob into TensorInfo maps.
 * parse fills the header, checks the magic and the declared file size, then calls readIO for each
 * table. The header must be filled first, since readIO finds dimension lists through its constant
 * data offset. Table reads go through Cursor, which throws instead of passing the end of the blob.
 */
#include "device/firmware/BlobReader.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace tavk {

namespace {

constexpr const char* kCorrupted = "BlobReader error: Filesize is less than blob specifies. Likely corrupted";

// Assembled byte by byte, so neither host byte order nor alignment matters: 78 56 34 12 gives
// 0x12345678. The casts come before the shifts to keep them unsigned.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// A cursor that refuses to step outside the blob.
class Cursor {
public:
    Cursor(std::span<const std::uint8_t> blob, std::uint64_t position) : blob(blob), position(position) {}

    std::uint32_t u32() {
        require(4);
        const std::uint32_t value = le32(blob.data() + position);
        position += 4;
        return value;
    }

    std::string bytes(std::uint32_t length) {
        require(length);
        std::string text(reinterpret_cast<const char*>(blob.data() + position), length);
        position += length;
        return text;
    }

private:
    void require(std::uint64_t length) const {
        // Subtracting avoids a sum that could wrap, and the first test keeps the subtraction
        // itself from wrapping. With 100 bytes and position 96, a length of 4 passes and 5 throws.
        if (position > blob.size() || length > blob.size() - position) throw std::length_error(kCorrupted);
    }

    std::span<const std::uint8_t> blob;
    std::uint64_t position;
};

}  // namespace

void BlobReader::parse(std::span<const std::uint8_t> blob) {
    // The header reads below have no bounds check of their own and reach byte 131, so this test
    // has to come first.
    if (blob.size() < ELF_HEADER_SIZE + BLOB_HEADER_SIZE) throw std::logic_error("BlobReader error: Blob is empty");
    const std::uint8_t* h = blob.data();
    header.magic = le32(h + 52);
    header.fileSize = le32(h + 56);
    header.majorVersion = le32(h + 60);
    header.minorVersion = le32(h + 64);
    header.numInputs = le32(h + 68);
    header.numOutputs = le32(h + 72);
    header.numStages = le32(h + 76);
    header.numSlices = le32(h + 96);
    header.numShaves = le32(h + 100);
    header.inputInfoSectionOffset = le32(h + 116);
    header.outputInfoSectionOffset = le32(h + 120);
    header.constDataSectionOffset = le32(h + 128);
    if (header.magic != BLOB_MAGIC)
        throw std::logic_error("BlobReader error: File does not seem to be a supported neural network blob");
    // A blob longer than declared is accepted; later bounds checks use the real size of the data.
    if (blob.size() < header.fileSize) throw std::length_error(kCorrupted);

    networkInputs = readIO(blob, header.inputInfoSectionOffset, header.numInputs);
    networkOutputs = readIO(blob, header.outputInfoSectionOffset, header.numOutputs);
}

std::unordered_map<std::string, TensorInfo> BlobReader::readIO(std::span<const std::uint8_t> blob, std::uint32_t offset,
                                                               std::uint32_t count) const {
    std::unordered_map<std::string, TensorInfo> tensors;
    Cursor cursor(blob, offset);
    // The count comes from the blob: every record reads at least 44 bytes through the cursor,
    // so a count larger than the data ends in the bounds check, not in a huge allocation.
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t index = cursor.u32();
        const std::uint32_t bufferOffset = cursor.u32();
        const std::uint32_t nameLength = cursor.u32();
        // The cursor advances by the full stored length before the name is cut: eight bytes
        // holding "data" and four zeros give "data".
        std::string name = cursor.bytes(nameLength);
        name.resize(std::char_traits<char>::length(name.c_str()));  // cut at the first zero byte
        const std::uint32_t dataType = cursor.u32();
        const std::uint32_t orderCode = cursor.u32();
        const std::uint32_t numDims = cursor.u32();
        cursor.u32();  // dimension location
        const std::uint32_t dimsOffset = cursor.u32();
        cursor.u32();  // stride location
        cursor.u32();  // stride offset

        if (index != k) {
            throw std::runtime_error(fmt::format(
                "BlobReader failed on I/O processing, its' ioIdx parameter (which is {}) is different from its' "
                "processing order (which is {})",
                index, k));
        }

        TensorInfo info;
        info.name = name;
        info.dataType = static_cast<TensorInfo::DataType>(dataType);
        info.order = static_cast<TensorInfo::StorageOrder>(orderCode);
        info.numDimensions = numDims;
        info.offset = bufferOffset;
        // The dimensions lie outside the record. The sum is taken in 64 bits, so two large 32-bit
        // offsets cannot wrap. Section offset 1000, list offset 24 and 4 dimensions take bytes
        // 1024 to 1039, so the blob must have at least 1040 bytes.
        Cursor dims(blob, static_cast<std::uint64_t>(header.constDataSectionOffset) + dimsOffset);
        // Check the whole dimension list before reserving room for it.
        if (static_cast<std::uint64_t>(header.constDataSectionOffset) + dimsOffset + 4ull * numDims > blob.size())
            throw std::length_error(kCorrupted);
        info.dims.reserve(numDims);
        for (std::uint32_t d = 0; d < numDims; ++d) info.dims.push_back(dims.u32());

        // Skipped only after the record has been read and checked, so the cursor already stands at
        // the next one. The map can thus hold fewer tensors than count; a repeated name also
        // replaces the earlier tensor.
        if (name.find("@shape") != std::string::npos) continue;
        tensors[name] = std::move(info);
    }
    return tensors;
}

}  // namespace tavk
