#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "tavk/pipeline/datatype/TensorInfo.hpp"

namespace tavk {

/// Reads the header and the input/output descriptions of a compiled Myriad X network blob.
/// Every field read is checked against the bytes given, so a truncated or lying blob throws
/// instead of reading past its end.
class BlobReader {
public:
    /// The 80-byte header after the 52-byte ELF header (little-endian 32-bit words).
    struct Header {
        std::uint32_t magic = 0;
        std::uint32_t fileSize = 0;
        std::uint32_t majorVersion = 0;
        std::uint32_t minorVersion = 0;
        std::uint32_t numInputs = 0;
        std::uint32_t numOutputs = 0;
        std::uint32_t numStages = 0;
        std::uint32_t numSlices = 0;
        std::uint32_t numShaves = 0;
        std::uint32_t inputInfoSectionOffset = 0;
        std::uint32_t outputInfoSectionOffset = 0;
        std::uint32_t constDataSectionOffset = 0;
    };

    static constexpr std::size_t ELF_HEADER_SIZE = 52;
    static constexpr std::size_t BLOB_HEADER_SIZE = 80;
    static constexpr std::uint32_t BLOB_MAGIC = 9709;

    void parse(std::span<const std::uint8_t> blob);

    const Header& getHeader() const { return header; }
    std::unordered_map<std::string, TensorInfo>& getNetworkInputs() { return networkInputs; }
    std::unordered_map<std::string, TensorInfo>& getNetworkOutputs() { return networkOutputs; }

private:
    std::unordered_map<std::string, TensorInfo> readIO(std::span<const std::uint8_t> blob, std::uint32_t offset,
                                                       std::uint32_t count) const;

    Header header;
    std::unordered_map<std::string, TensorInfo> networkInputs;
    std::unordered_map<std::string, TensorInfo> networkOutputs;
};

}  // namespace tavk
