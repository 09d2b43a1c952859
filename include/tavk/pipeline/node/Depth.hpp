#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavk/common/DeviceModelZoo.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/pipeline/DeviceNode.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/GPUStereo.hpp"
#include "tavk/pipeline/node/ImageAlign.hpp"
#include "tavk/pipeline/node/NeuralDepth.hpp"
#include "tavk/pipeline/node/StereoDepth.hpp"

namespace tavk {
class Pipeline;
namespace beta::node {
class ToFStereoFusion;
}
}  // namespace tavk

namespace tavk::node {

class Camera;
class NeuralAssistedStereo;
class ToF;

/// One depth source for whatever device the pipeline has: at its first output access it picks
/// the back-end the device runs best (classic stereo, neural depth, neural-assisted stereo,
/// ToF, GPU stereo or ToF-stereo fusion), finds or makes the stereo cameras, links them and
/// hands out the back-end's outputs as its own.
class TAVK_API Depth : public DeviceNodeGroup {
public:
    enum class Algorithm : std::int32_t {
        AUTO = 0,
        STEREO = 1,
        NEURAL = 2,
        NEURAL_ASSISTED_STEREO = 3,
        TOF = 4,
        GPU_STEREO = 5,
        TOF_STEREO_FUSION = 6,
    };
    using Config = std::variant<std::monostate, DeviceModelZoo, StereoDepth::PresetMode>;
    using Size = std::pair<std::uint32_t, std::uint32_t>;

    struct Selection {
        Algorithm algorithm = Algorithm::AUTO;
        Config config;
    };

    struct StereoWiring {
        Output* left = nullptr;
        Output* right = nullptr;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        float fps = 0.0f;
    };

    Depth();
    explicit Depth(std::shared_ptr<Device> device);
    ~Depth() override;

    std::shared_ptr<Depth> build(std::optional<float> fps);
    std::shared_ptr<Depth> build(Algorithm algorithm, std::optional<float> fps);
    std::shared_ptr<Depth> build(Algorithm algorithm, std::optional<float> fps, std::optional<Size> size);
    std::shared_ptr<Depth> build(Algorithm algorithm, Config config, std::optional<float> fps,
                                 std::optional<Size> size);
    std::shared_ptr<Depth> setAlgorithm(Algorithm algorithm);
    std::shared_ptr<Depth> setConfig(Config config);
    std::shared_ptr<Depth> setAlignTo(Output& output);
    /// Refuses a pair with an AUTO socket or twice the same socket; empty clears the request.
    std::shared_ptr<Depth> setStereoPair(std::optional<StereoPair> pair);

    std::optional<StereoPair> getRequestedStereoPair() const;
    std::optional<StereoPair> getResolvedStereoPair() const;
    Algorithm getRequestedAlgorithm() const;
    Algorithm getResolvedAlgorithm() const;
    Config getResolvedConfig() const;
    bool isWired() const;

    /// Wire the node on first use.
    Output& depth();
    Output& confidence();
    bool hasRectifiedOutputs();
    Output& rectifiedLeft();
    Output& rectifiedRight();

    /// The back-end child, when that is the one wired.
    std::shared_ptr<StereoDepth> getStereoDepth() const;
    std::shared_ptr<NeuralDepth> getNeuralDepth() const;
    std::shared_ptr<GPUStereo> getGPUStereo() const;
    std::shared_ptr<NeuralAssistedStereo> getNeuralAssistedStereo() const;
    std::shared_ptr<ToF> getToF() const;
    std::shared_ptr<beta::node::ToFStereoFusion> getToFStereoFusion() const;
    std::shared_ptr<ImageAlign> getImageAlign() const;

    static std::vector<Algorithm> getSupportedAlgorithms(const std::shared_ptr<Device>& device);
    static Algorithm getDefaultAlgorithm(const std::shared_ptr<Device>& device);

    /// The wiring; without effect before the node is in a pipeline or once wired.
    void buildInternal() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

TAVK_API std::string toString(Depth::Algorithm algorithm);
TAVK_API std::string toString(const Depth::Config& config);

}  // namespace tavk::node
