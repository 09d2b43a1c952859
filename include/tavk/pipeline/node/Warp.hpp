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

    Input inputImage{*this, {"inputImage", "", true, 8, {{DatatypeEnum::ImgFrame, true}}, true}};
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};

    void setOutputSize(std::int32_t width, std::int32_t height);
    void setOutputSize(std::tuple<std::int32_t, std::int32_t> size);
    void setMaxOutputFrameSize(std::int32_t bytes) { properties.outputFrameSize = bytes; }
    void setNumFramesPool(std::int32_t count) { properties.numFramesPool = count; }
    void setHwIds(std::vector<std::int32_t> ids) { properties.warpHwIds = std::move(ids); }
    std::vector<std::int32_t> getHwIds() const { return properties.warpHwIds; }
    void setInterpolation(Interpolation interpolation) { properties.interpolation = interpolation; }
    Interpolation getInterpolation() const { return properties.interpolation; }

    /// Takes the first width x height points, row by row, as the mesh asset "mesh". Throws
    /// std::invalid_argument for too few points or a mesh the asset storage cannot hold.
    void setWarpMesh(const std::vector<Point2f>& points, std::int32_t width, std::int32_t height);
    /// The same with (first, second) as (x, y).
    void setWarpMesh(const std::vector<std::pair<float, float>>& points, std::int32_t width, std::int32_t height);

protected:
    friend class DeviceNodeCRTP<DeviceNode, Warp, WarpProperties>;
    explicit Warp(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}

private:
    void storeMesh(const std::vector<std::pair<float, float>>& points, std::int32_t width, std::int32_t height);
};

}  // namespace tavk::node
