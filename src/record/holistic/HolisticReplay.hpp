#pragma once

#include "utility/InternalApi.hpp"
// Holistic replay: the pipeline's source nodes fed from a recording (a directory or the tar of
// a holistic recording) and the device reporting the recorded cameras.

#include <filesystem>
#include <string>
#include <unordered_map>

#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/utility/RecordConfig.hpp"

namespace tavk {
class DeviceBase;
}

namespace tavk::utility {

using HolisticFiles = std::unordered_map<std::string, std::filesystem::path>;

/// Adds a replay node in front of every source node. False (with a warning) when the recording
/// is missing or does not match the pipeline; replay nodes already added stay.
TAVK_INTERNAL_API bool setupHolisticReplay(Pipeline pipeline, std::filesystem::path replayPath, const std::string& deviceId,
                         RecordConfig& recordConfig, HolisticFiles& files, bool qrnc2);

/// Installs the calibration, cameras and IMU of the recording's "camera_info.json" (or only the
/// calibration of its "calibration.json") on the device. True only when the cameras were
/// installed; anything unreadable is a warning and false.
TAVK_INTERNAL_API bool mockCameraFeatures(DeviceBase& device, std::filesystem::path replayPath);

}  // namespace tavk::utility
