#pragma once

#include "tavk/utility/Export.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavk/device/DevicePlatform.hpp"
#include "tavk/pipeline/datatype/TensorInfo.hpp"

namespace tavk {

/// OpenVINO releases and the rules that tie a compiled network's format version to them.
class TAVK_API OpenVINO {
public:
    /// A release; its blobs must match the device firmware picked for it.
    enum Version : int32_t {
        VERSION_2020_3,    ///< release 2020.3
        VERSION_2020_4,    ///< release 2020.4
        VERSION_2021_1,    ///< release 2021.1
        VERSION_2021_2,    ///< release 2021.2
        VERSION_2021_3,    ///< release 2021.3
        VERSION_2021_4,    ///< release 2021.4
        VERSION_2022_1,    ///< release 2022.1
        VERSION_UNIVERSAL  ///< the firmware that runs blobs of any listed release
    };

    /// VERSION_2020_3 to VERSION_2022_1 in value order (the universal release is not listed).
    static std::vector<Version> getVersions();
    /// "2020.3" … "2022.1", "universal"; other values throw std::logic_error.
    static std::string getVersionName(Version version);
    /// The release from getVersions() with exactly this name; others throw std::logic_error.
    static Version parseVersionName(const std::string& versionString);

    /// The release assumed for a blob of format version (major, minor); unknown pairs throw
    /// std::out_of_range "invalid map<K, T> key".
    static Version getBlobVersion(uint32_t majorVersion, uint32_t minorVersion);
    /// The releases that run a blob of format version (major, minor); empty when unknown.
    static std::vector<Version> getBlobSupportedVersions(uint32_t majorVersion, uint32_t minorVersion);
    /// Whether blobs of the two releases can share a device.
    static bool areVersionsBlobCompatible(Version v1, Version v2);

    /// A compiled network with what its header says about it.
    struct Blob {
        /// Reads the file; throws std::runtime_error "Cannot load blob, file at path {} doesn't exist.".
        explicit Blob(const std::filesystem::path& path);
        /// Takes the bytes over and parses them (std::logic_error, std::length_error or
        /// std::runtime_error for malformed data; std::out_of_range for an unknown format version).
        explicit Blob(std::vector<std::uint8_t> data);

        /// Release assumed from the header's format version (2022.1 for a QRNC3 blob).
        Version version = VERSION_2020_3;
        /// QRNC2, or QRNC3 for a blob tagged "BLOB" (whose tensors and counts are not read).
        Platform platform = Platform::QRNC2;
        std::unordered_map<std::string, TensorInfo> networkInputs;   ///< input tensors by name
        std::unordered_map<std::string, TensorInfo> networkOutputs;  ///< output tensors by name
        std::uint32_t stageCount = 0;                                ///< number of stages of the network
        std::uint32_t numShaves = 0;                                 ///< SHAVE cores it was compiled for
        std::uint32_t numSlices = 0;                                 ///< memory slices it was compiled for
        std::vector<std::uint8_t> data;                              ///< the whole blob
    };

    /// One base blob plus BSDIFF40 patches that turn it into the network compiled for 1 to 16
    /// SHAVE cores. Layout: base size and 16 patch sizes as big-endian 64-bit values, the base
    /// blob, then the patches back to back.
    class SuperBlob {
    public:
        static constexpr std::size_t NUMBER_OF_PATCHES = 16;                   ///< one patch per core count 1..16
        static constexpr std::size_t HEADER_SIZE = 8 + NUMBER_OF_PATCHES * 8;  ///< header length in bytes (136)

        /// The sizes the header gives.
        struct SuperBlobHeader {
            std::int64_t blobSize = 0;             ///< size of the base blob in bytes
            std::vector<std::int64_t> patchSizes;  ///< size of each patch in bytes, for 1 to 16 cores
        };

        /// Throws std::runtime_error "File does not exist: <path>" / "Cannot open file: <path>",
        /// then as the bytes form.
        explicit SuperBlob(const std::filesystem::path& path);
        /// Throws std::invalid_argument when the header or the sizes do not describe the data.
        explicit SuperBlob(std::vector<std::uint8_t> data);

        /// The network for `numShaves` cores (1 to 16, else std::out_of_range).
        Blob getBlobWithNumShaves(int numShaves);

    private:
        void loadAndCheckHeader();
        void validateSuperblob();
        const std::uint8_t* getBlobDataPointer() const;
        std::int64_t getBlobDataSize() const;
        const std::uint8_t* getPatchDataPointer(int numShaves) const;
        std::int64_t getPatchDataSize(int numShaves) const;

        SuperBlobHeader header;
        std::vector<std::uint8_t> data;
    };

private:
    using BlobVersion = std::pair<uint32_t, uint32_t>;
    static const std::map<BlobVersion, Version> blobVersionToOpenvinoGuessMapping;
    static const std::map<BlobVersion, std::vector<Version>> blobVersionToOpenvinoMapping;
};

}  // namespace tavk
