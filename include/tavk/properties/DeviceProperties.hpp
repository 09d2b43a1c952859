#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "tavk/common/CameraBoardSocket.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

/// Settings of one device's runtime: processor clocks, camera tuning blobs, a calibration to
/// use in place of the stored one, link chunking and SIPP buffer sizes. Defaults double as
/// "not set" markers for a pipeline that keeps a record of its own before it has a device.
struct TAVK_API DeviceProperties : PropertiesSerializable<Properties, DeviceProperties> {
    double leonCssFrequencyHz = 700.0 * 1000 * 1000;  ///< clock of the CSS control processor, hertz
    double leonMssFrequencyHz = 700.0 * 1000 * 1000;  ///< clock of the MSS control processor, hertz
    /// Size of the tuning blob for all cameras (the asset named by cameraTuningBlobUri).
    std::optional<std::uint32_t> cameraTuningBlobSize;
    std::string cameraTuningBlobUri;  ///< "asset:" URI of that blob; empty: none
    std::unordered_map<CameraBoardSocket, std::uint32_t> cameraSocketTuningBlobSize;  ///< per socket, its blob's size
    std::unordered_map<CameraBoardSocket, std::string> cameraSocketTuningBlobUri;     ///< per socket, its blob's URI
    std::optional<EepromData> calibData;  ///< a calibration used in place of the stored one
    /// Change counter of calibData.
    std::uint32_t eepromId = 0;
    std::int32_t ziprailChunkSize = -1;           ///< largest link write, bytes; -1: the device's default
    std::uint32_t sippBufferSize = 18 * 1024;     ///< image-pipeline line buffer, bytes
    std::uint32_t sippDmaBufferSize = 16 * 1024;  ///< image-pipeline DMA buffer, bytes

    TAVK_MEMBER_LIST(DeviceProperties, leonCssFrequencyHz, leonMssFrequencyHz, cameraTuningBlobSize,
                     cameraTuningBlobUri, cameraSocketTuningBlobSize, cameraSocketTuningBlobUri, calibData, eepromId,
                     ziprailChunkSize, sippBufferSize, sippDmaBufferSize)
};

}  // namespace tavk
