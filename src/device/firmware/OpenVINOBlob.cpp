// Network blobs and superblobs.
#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "device/firmware/BlobReader.hpp"
#include "device/firmware/BlobSource.hpp"
#include "device/firmware/PatchApply.hpp"
#include "tavk/device/OpenVINO.hpp"
#include "tavk/device/bspatch.h"

namespace tavk {

namespace {

std::vector<std::uint8_t> readWholeFile(std::ifstream& stream) {
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | p[i];
    return value;
}

__extension__ typedef unsigned __int128 Uint128;

std::string toDecimal(Uint128 value) {
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return text;
}

// A blob's own size field is 32 bits wide, so no patched network is larger than this.
constexpr std::int64_t kMaxPatchedBlobSize = 0xFFFFFFFFll;

}  // namespace

OpenVINO::Blob::Blob(const std::filesystem::path& path)
    : Blob(blobFromSource(
          [&path] {
              std::ifstream stream(path, std::ios::binary);
              if (!stream)
                  throw std::runtime_error(
                      fmt::format("Cannot load blob, file at path {} doesn't exist.", path.string()));
              return readWholeFile(stream);
          }(),
          "model file " + path.string())) {}

OpenVINO::Blob::Blob(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
    if (data.size() >= 8 && std::memcmp(data.data() + 4, "BLOB", 4) == 0) {
        version = VERSION_2022_1;
        platform = Platform::QRNC3;
        return;
    }
    BlobReader reader;
    reader.parse(data);
    networkInputs = std::move(reader.getNetworkInputs());
    networkOutputs = std::move(reader.getNetworkOutputs());
    const auto& header = reader.getHeader();
    stageCount = header.numStages;
    numSlices = header.numSlices;
    numShaves = header.numShaves;
    platform = Platform::QRNC2;
    version = getBlobVersion(header.majorVersion, header.minorVersion);
}

OpenVINO::Blob blobFromSource(std::vector<std::uint8_t> bytes, const std::string& source) {
    const std::string context = fmt::format(
        "\nin {} ({} bytes): a blob is a compiled network for QRNC2 devices, or for QRNC3 devices when it carries "
        "the \"BLOB\" tag; QRNC4 devices take DLC models (.dlc)",
        source, bytes.size());
    // The same exception class as the reader's, so callers that tell them apart still can.
    try {
        return OpenVINO::Blob(std::move(bytes));
    } catch (const std::length_error& e) {
        throw std::length_error(e.what() + context);
    } catch (const std::out_of_range& e) {
        throw std::out_of_range(e.what() + context);
    } catch (const std::logic_error& e) {
        throw std::logic_error(e.what() + context);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(e.what() + context);
    }
}

OpenVINO::SuperBlob::SuperBlob(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path)) throw std::runtime_error("File does not exist: " + path.string());
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("Cannot open file: " + path.string());
    data = readWholeFile(stream);
    loadAndCheckHeader();
    validateSuperblob();
}

OpenVINO::SuperBlob::SuperBlob(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {
    loadAndCheckHeader();
    validateSuperblob();
}

void OpenVINO::SuperBlob::loadAndCheckHeader() {
    if (data.size() < HEADER_SIZE) {
        throw std::invalid_argument(
            "Invalid superblob data: not enough bytes for the header: " + std::to_string(data.size()) +
            " Data should be at least " + std::to_string(HEADER_SIZE) + " bytes long.");
    }
    header.blobSize = static_cast<std::int64_t>(be64(data.data()));
    header.patchSizes.resize(NUMBER_OF_PATCHES);
    for (std::size_t i = 0; i < NUMBER_OF_PATCHES; ++i)
        header.patchSizes[i] = static_cast<std::int64_t>(be64(data.data() + 8 + 8 * i));
}

void OpenVINO::SuperBlob::validateSuperblob() {
    // Summed without wrapping, so sizes that only add up modulo 2^64 cannot pass for the data's
    // real size and later point outside it.
    Uint128 expected = HEADER_SIZE;
    expected += static_cast<std::uint64_t>(header.blobSize);
    for (const auto size : header.patchSizes) expected += static_cast<std::uint64_t>(size);
    if (expected != data.size()) {
        throw std::invalid_argument("Invalid superblob data: size mismatch. Expected " + toDecimal(expected) +
                                    " bytes, got " + std::to_string(data.size()) + " bytes.");
    }
    for (int n = 1; n <= static_cast<int>(NUMBER_OF_PATCHES); ++n) {
        const std::int64_t size = getPatchDataSize(n);
        if (size == 0) continue;
        if (size < 6 || std::memcmp(getPatchDataPointer(n), "BSDIFF", 6) != 0)
            throw std::invalid_argument("Invalid superblob data: patch " + std::to_string(n) +
                                        " is not a valid bsdiff patch.");
    }
}

const std::uint8_t* OpenVINO::SuperBlob::getBlobDataPointer() const {
    return data.data() + HEADER_SIZE;
}

std::int64_t OpenVINO::SuperBlob::getBlobDataSize() const {
    return header.blobSize;
}

const std::uint8_t* OpenVINO::SuperBlob::getPatchDataPointer(int numShaves) const {
    std::int64_t offset = static_cast<std::int64_t>(HEADER_SIZE) + header.blobSize;
    for (int n = 1; n < numShaves; ++n) offset += header.patchSizes[n - 1];
    return data.data() + offset;
}

std::int64_t OpenVINO::SuperBlob::getPatchDataSize(int numShaves) const {
    return header.patchSizes.at(static_cast<std::size_t>(numShaves - 1));
}

OpenVINO::Blob OpenVINO::SuperBlob::getBlobWithNumShaves(int numShaves) {
    if (numShaves < 1 || numShaves > static_cast<int>(NUMBER_OF_PATCHES)) {
        throw std::out_of_range("Invalid number of shaves: " + std::to_string(numShaves) + " (expected 1 to " +
                                std::to_string(NUMBER_OF_PATCHES) + ")");
    }
    const std::uint8_t* base = getBlobDataPointer();
    const std::int64_t baseSize = getBlobDataSize();
    const std::int64_t patchSize = getPatchDataSize(numShaves);
    if (patchSize == 0) return Blob(std::vector<std::uint8_t>(base, base + baseSize));

    const std::uint8_t* patch = getPatchDataPointer(numShaves);
    const std::int64_t newSize = bspatch_mem_get_newsize(patch, patchSize);
    // The size comes from the patch: refuse one no blob can have.
    if (newSize < 0 || newSize > kMaxPatchedBlobSize)
        throw std::runtime_error("Invalid superblob data: patch " + std::to_string(numShaves) +
                                 " announces an invalid blob size.");
    // Memory for the new blob is taken only once the patch has shown it produces that many bytes.
    std::vector<std::uint8_t> patched;
    bool applied = false;
    try {
        applied = device::applyPatch({base, static_cast<std::size_t>(baseSize)},
                                     {patch, static_cast<std::size_t>(patchSize)}, patched);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Invalid superblob data: patch " + std::to_string(numShaves) +
                                 " produces a blob too large to hold in memory.");
    }
    if (!applied)
        throw std::runtime_error("Invalid superblob data: patch " + std::to_string(numShaves) +
                                 " does not apply to the base blob.");
    return Blob(std::move(patched));
}

}  // namespace tavk
