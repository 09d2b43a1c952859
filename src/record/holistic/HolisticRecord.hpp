#pragma once

#include "utility/InternalApi.hpp"
// Holistic record: record nodes behind every source node of a pipeline, and the two side files
// (record configuration, camera information) replay needs.

#include <cstdint>
#include <memory>
#include <string>

#include "record/holistic/HolisticReplay.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/utility/RecordConfig.hpp"

namespace tavk::node {
class Camera;
}

namespace tavk::utility {

/// Adds the record nodes and writes the side files into `recordConfig.outputDir`; every file is
/// named after `deviceId` (only letters, digits, '_' and '-' are kept). The device's calibration,
/// cameras and IMU are read first: replay needs them. False, with a warning, when they cannot be
/// read (a device without calibration) or the graph or a side file could not be made; then the
/// nodes and files it made are taken back and `recordConfig.state` is NONE, so nothing records.
TAVK_INTERNAL_API bool setupHolisticRecord(Pipeline pipeline, const std::string& deviceId, RecordConfig& recordConfig,
                         HolisticFiles& files, bool qrnc2);

/// Requests the camera's record output at its record size (written to width and height).
TAVK_INTERNAL_API Node::Output* setupHolisticRecordCamera(const std::shared_ptr<node::Camera>& camera, Pipeline& pipeline, bool qrnc2,
                                        float fps, std::uint64_t& width, std::uint64_t& height);

/// The size a camera is recorded at: the smallest sensor mode that holds every requested output
/// (aligned to 32 x 8 for the QRNC2 encoder).
TAVK_INTERNAL_API void getCameraRecordSize(const std::shared_ptr<node::Camera>& camera, Pipeline& pipeline, bool qrnc2,
                         std::uint64_t& width, std::uint64_t& height);

/// `name` with every character outside [A-Za-z0-9_-] replaced by '_', so it stays one file name.
TAVK_INTERNAL_API std::string safeFileName(const std::string& name);

}  // namespace tavk::utility
