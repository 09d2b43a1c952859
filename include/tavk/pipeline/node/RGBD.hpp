#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tavk/common/LengthUnit.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/ThreadedNode.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"
#include "tavk/pipeline/node/Sync.hpp"

namespace tavk {
class MessageGroup;
}

namespace tavk::node {

class Camera;
class Depth;
class NeuralDepth;
class ToF;

/// Turns a colour frame and a depth frame aligned to it into an organised, coloured point cloud
/// ("pcl") and an RGBD message ("rgbd"). A Sync child pairs the two inputs; the `build` variants
/// can create and wire the colour camera and the depth source as well.
class TAVK_API RGBD : public NodeCRTP<ThreadedHostNode, RGBD> {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "RGBD";
    class Impl;
    /// The depth source a `build` wires: a Depth group, a StereoDepth, a NeuralDepth (QRNC4) or a ToF.
    using DepthSource = std::variant<std::shared_ptr<Depth>, std::shared_ptr<StereoDepth>, std::shared_ptr<NeuralDepth>,
                                     std::shared_ptr<ToF>>;

    RGBD();
    ~RGBD() override;

    /// Pairs a colour frame with a depth frame (child "sync"; on the device, on the host for ToF sources).
    Subnode<Sync> sync{*this, "sync"};
    /// The Sync child's inputs.
    InputMap& syncInputs;
    std::string colorInputName = "inColorSync";  ///< name of the Sync child's colour input
    std::string depthInputName = "inDepthSync";  ///< name of the Sync child's depth input
    /// The colour frames ("inColorSync"); converted to RGB888i when of another type. Non-blocking, up to 4 queued.
    Input& inColor;
    /// The depth frames ("inDepthSync"): RAW16, aligned to the colour camera, of the colour frame's size.
    /// Non-blocking, up to 4 queued.
    Input& inDepth;
    /// An organised point cloud per pair: point (u, v) is element v × width + u, coloured from the colour
    /// frame, in the length set by setDepthUnit; a depth of 0 gives the point (0, 0, 0).
    Output pcl{*this, {"pcl", "", {{DatatypeEnum::PointCloudData, true}}}};
    /// The pair as an RGBDData message (the colour frame as converted).
    Output rgbd{*this, {"rgbd", "", {{DatatypeEnum::RGBDData, true}}}};

    /// Links the Sync child's groups to the node and makes both inputs non-blocking with 4 slots.
    void buildInternal() override;
    /// Wires nothing: the application links "inColorSync" and "inDepthSync".
    std::shared_ptr<RGBD> build();
    /// Requests a colour output of `frameSize` from `camera` and brings the source's depth into
    /// its view.
    std::shared_ptr<RGBD> build(const std::shared_ptr<Camera>& camera, const DepthSource& depthSource,
                                std::pair<int, int> frameSize, std::optional<float> fps = std::nullopt);
    /// With `autocreate`: a colour camera and a ToF or stereo depth source on the pipeline's
    /// default device.
    std::shared_ptr<RGBD> build(bool autocreate, StereoDepth::PresetMode presetMode = StereoDepth::PresetMode::DEFAULT,
                                std::pair<int, int> frameSize = {640, 400}, std::optional<float> fps = std::nullopt);

    /// The unit of the depth frames' values: each value is divided by the number of such units in a metre
    /// (1000 for MILLIMETER, 100 for CENTIMETER, ...), so the points come out in metres; CUSTOM
    /// divides by 1. Until called, points keep the depth frames' unit.
    void setDepthUnit(LengthUnit unit);
    /// Computes the points in the node's own thread (the default).
    void useCPU();
    /// Splits each frame into `numThreads` row chunks (0: one chunk in the node's thread).
    void useCPUMT(std::uint32_t numThreads = 2);
    /// Always throws: this build has no GPU compute.
    void useGPU(std::uint32_t device = 0);

    /// Turns each synchronised pair into a point cloud and an RGBD message while either output has a
    /// consumer. The first valid pair fixes the frame size and the colour camera's intrinsics; later
    /// pairs of another size, pairs whose sizes differ and depth that is not RAW16 are skipped with
    /// one warning per streak. A first pair whose depth comes from another camera (instance number)
    /// throws std::runtime_error "Depth is not aligned to color".
    void run() override;

private:
    std::unique_ptr<Impl> impl;
    Input inSync{*this, {"inSync", "", false, 0, {{DatatypeEnum::MessageGroup, true}}, false}};
    bool initialized = false;

    void alignDepth(const DepthSource& depthSource, const std::shared_ptr<Camera>& camera,
                    std::pair<int, int> frameSize, std::optional<float> fps);
    void alignDepthImpl(const std::shared_ptr<Depth>& source, const std::shared_ptr<Camera>& camera,
                        std::pair<int, int> frameSize, std::optional<float> fps);
    void alignDepthImpl(const std::shared_ptr<StereoDepth>& source, const std::shared_ptr<Camera>& camera,
                        std::pair<int, int> frameSize, std::optional<float> fps);
    void alignDepthImpl(const std::shared_ptr<NeuralDepth>& source, const std::shared_ptr<Camera>& camera,
                        std::pair<int, int> frameSize, std::optional<float> fps);
    void alignDepthImpl(const std::shared_ptr<ToF>& source, const std::shared_ptr<Camera>& camera,
                        std::pair<int, int> frameSize, std::optional<float> fps);
    /// Sizes and intrinsics from the first group whose frames agree; false when they do not.
    bool initialize(const MessageGroup& group);
    /// The ToF paths pair frames within half a frame period and on the host.
    void syncForToF(std::optional<float> fps);
};

}  // namespace tavk::node
