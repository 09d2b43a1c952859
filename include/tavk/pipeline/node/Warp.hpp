#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "tavk/common/Point2f.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/ImageProcessingProperties.hpp"

namespace tavk::node {

/// Warps an image by a mesh: each mesh point holds the source position of its place on an even
/// grid over the output image.
class TAVK_API Warp : public DeviceNodeCRTP<DeviceNode, Warp, WarpProperties> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Warp";

    ~Warp() override;

    /// The images to warp (ImgFrame); blocking, up to 8 queued; the node waits for one before it runs.
    Input inputImage{*this, {"inputImage", "", true, 8, {{DatatypeEnum::ImgFrame, true}}, true}};
    /// The warped images, `setOutputSize` pixels.
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Output image size in pixels (0 × 0 unless set).
    void setOutputSize(std::int32_t width, std::int32_t height);
    /// Output image size in pixels as (width, height).
    void setOutputSize(std::tuple<std::int32_t, std::int32_t> size);
    /// Largest output frame in bytes (default 1 MiB).
    void setMaxOutputFrameSize(std::int32_t bytes) { properties.outputFrameSize = bytes; }
    /// Output frames in the node's pool on the device (default 4).
    void setNumFramesPool(std::int32_t count) { properties.numFramesPool = count; }
    /// Ids of the device's warp hardware units to use, in place of the earlier list (empty unless set).
    void setHwIds(std::vector<std::int32_t> ids) { properties.warpHwIds = std::move(ids); }
    /// A copy of the warp hardware ids.
    std::vector<std::int32_t> getHwIds() const { return properties.warpHwIds; }
    /// How source pixels are interpolated (default AUTO).
    void setInterpolation(Interpolation interpolation) { properties.interpolation = interpolation; }
    /// The interpolation mode.
    Interpolation getInterpolation() const { return properties.interpolation; }

    /// Takes the first width x height points, row by row, as the mesh asset "mesh". Throws
    /// std::invalid_argument for too few points or a mesh the asset storage cannot hold.
    void setWarpMesh(const std::vector<Point2f>& points, std::int32_t width, std::int32_t height);
    /// The same with (first, second) as (x, y).
    void setWarpMesh(const std::vector<std::pair<float, float>>& points, std::int32_t width, std::int32_t height);

protected:
    friend class DeviceNodeCRTP<DeviceNode, Warp, WarpProperties>;
    /// For DeviceNodeCRTP::create: a node for `device` (null: bound when a pipeline adopts it) without a mesh.
    explicit Warp(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    void storeMesh(const std::vector<std::pair<float, float>>& points, std::int32_t width, std::int32_t height);
};

}  // namespace tavk::node
