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
    /// The depth back-end; toString gives its name ("AUTO", "STEREO", ...; "UNKNOWN" for other values).
    enum class Algorithm : std::int32_t {
        AUTO = 0,    ///< chosen at wiring from the device, its models, the requested frame rate and size
        STEREO = 1,  ///< classic stereo matching (StereoDepth child "stereoDepth"), any platform with a stereo pair
        NEURAL = 2,  ///< a neural network from the device's model zoo (NeuralDepth child "neuralDepth"), QRNC4
        NEURAL_ASSISTED_STEREO = 3,  ///< neural depth guiding stereo matching (NeuralAssistedStereo child), QRNC4
        TOF = 4,                     ///< a time-of-flight sensor (ToF child); no stereo pair, no rectified outputs
        GPU_STEREO = 5,         ///< stereo matching on the device's GPU (GPUStereo child "gpuStereo"), QRNC4 with a GPU
        TOF_STEREO_FUSION = 6,  ///< time-of-flight depth fused with stereo (ToFStereoFusion child), QRNC4
    };
    /// A back-end's configuration: none, the NEURAL model, or the STEREO preset.
    using Config = std::variant<std::monostate, DeviceModelZoo, StereoDepth::PresetMode>;
    /// A size in pixels as (width, height).
    using Size = std::pair<std::uint32_t, std::uint32_t>;

    /// An algorithm with its configuration.
    struct Selection {
        Algorithm algorithm = Algorithm::AUTO;  ///< the back-end
        Config config;                          ///< its model or preset; none by default
    };

    /// The camera outputs a stereo back-end is linked to, with their resolution and frame rate.
    struct StereoWiring {
        Output* left = nullptr;    ///< the left camera's output
        Output* right = nullptr;   ///< the right camera's output
        std::uint32_t width = 0;   ///< width of the outputs in pixels
        std::uint32_t height = 0;  ///< height of the outputs in pixels
        float fps = 0.0f;          ///< the larger frame rate the two outputs were requested at, frames per second
    };

    Depth();
    /// A depth node for `device` (null: bound when a pipeline adopts it); nothing is chosen or wired yet.
    explicit Depth(std::shared_ptr<Device> device);
    ~Depth() override;

    /// Asks for `fps` frames per second (none: the cameras' requested rate, else 30). Returns this node.
    /// Every setter and build form throws std::runtime_error "{} must be called before the graph is wired
    /// (before first output access or hasRectifiedOutputs() call)." once the node is wired.
    std::shared_ptr<Depth> build(std::optional<float> fps);
    /// Asks for `algorithm` at `fps`; clears a requested size and a pinned configuration. Returns this node.
    std::shared_ptr<Depth> build(Algorithm algorithm, std::optional<float> fps);
    /// Asks for `algorithm` at `fps` frames per second and `size` pixels; clears a pinned configuration.
    /// With AUTO and both given, the wiring fails when no back-end serves them. Returns this node.
    std::shared_ptr<Depth> build(Algorithm algorithm, std::optional<float> fps, std::optional<Size> size);
    /// Pins `algorithm` (not AUTO) with `config` (a preset for STEREO, a model for NEURAL, none for the
    /// others), at `fps` and `size`; the wiring checks the pair against the device. Returns this node.
    std::shared_ptr<Depth> build(Algorithm algorithm, Config config, std::optional<float> fps,
                                 std::optional<Size> size);
    /// The back-end to use (default AUTO). Returns this node.
    std::shared_ptr<Depth> setAlgorithm(Algorithm algorithm);
    /// Pins the back-end's configuration (see the pinned build form). Returns this node.
    std::shared_ptr<Depth> setConfig(Config config);
    /// Aligns the depth to the frames of `output`: through the StereoDepth's own alignment for STEREO off
    /// QRNC4, else through an ImageAlign child (on the host off QRNC4). Returns this node.
    std::shared_ptr<Depth> setAlignTo(Output& output);
    /// Refuses a pair with an AUTO socket or twice the same socket; empty clears the request.
    std::shared_ptr<Depth> setStereoPair(std::optional<StereoPair> pair);

    /// The pair given to setStereoPair; empty unless set.
    std::optional<StereoPair> getRequestedStereoPair() const;
    /// The stereo pair the wiring used; empty before wiring and for TOF.
    std::optional<StereoPair> getResolvedStereoPair() const;
    /// The algorithm asked for (AUTO unless set).
    Algorithm getRequestedAlgorithm() const;
    /// The algorithm the wiring chose; AUTO before wiring.
    Algorithm getResolvedAlgorithm() const;
    /// The model or preset the wiring chose; none before wiring.
    Config getResolvedConfig() const;
    /// True once a back-end is wired.
    bool isWired() const;

    /// Wire the node on first use.
    Output& depth();
    /// The back-end's confidence output. Throws std::runtime_error when the back-end has none.
    Output& confidence();
    /// True when the back-end hands out a rectified left and right image (every algorithm but TOF).
    /// Throws std::runtime_error when the node cannot be wired (not in a pipeline with a device).
    bool hasRectifiedOutputs();
    /// The rectified left image. Throws std::runtime_error "Depth: rectified outputs are unavailable for
    /// the {} backend. ..." when the back-end has none.
    Output& rectifiedLeft();
    /// The rectified right image; throws as rectifiedLeft does.
    Output& rectifiedRight();

    /// The back-end child, when that is the one wired.
    std::shared_ptr<StereoDepth> getStereoDepth() const;
    /// The NeuralDepth child when NEURAL is wired, else null.
    std::shared_ptr<NeuralDepth> getNeuralDepth() const;
    /// The GPUStereo child when GPU_STEREO is wired, else null.
    std::shared_ptr<GPUStereo> getGPUStereo() const;
    /// The NeuralAssistedStereo child when NEURAL_ASSISTED_STEREO is wired, else null.
    std::shared_ptr<NeuralAssistedStereo> getNeuralAssistedStereo() const;
    /// The ToF child when TOF is wired, else null.
    std::shared_ptr<ToF> getToF() const;
    /// The ToFStereoFusion child when TOF_STEREO_FUSION is wired, else null.
    std::shared_ptr<beta::node::ToFStereoFusion> getToFStereoFusion() const;
    /// The ImageAlign child when the depth is aligned through one, else null.
    std::shared_ptr<ImageAlign> getImageAlign() const;

    /// The algorithms `device` can run, in the order STEREO, NEURAL, NEURAL_ASSISTED_STEREO, GPU_STEREO,
    /// TOF, TOF_STEREO_FUSION (from its stereo pairs, ToF sensors, platform and models). Throws
    /// std::runtime_error for a null device.
    static std::vector<Algorithm> getSupportedAlgorithms(const std::shared_ptr<Device>& device);
    /// What AUTO resolves to on `device` at 30 frames per second and its sensors' size. Throws
    /// std::runtime_error for a null device, or when it needs a stereo pair the device lacks.
    static Algorithm getDefaultAlgorithm(const std::shared_ptr<Device>& device);

    /// The wiring; without effect before the node is in a pipeline or once wired.
    void buildInternal() override;

private:
    struct Impl;
    std::unique_ptr<Impl> pimpl;
};

/// The algorithm's name: "AUTO", "STEREO", "NEURAL", "NEURAL_ASSISTED_STEREO", "TOF", "GPU_STEREO",
/// "TOF_STEREO_FUSION", or "UNKNOWN".
TAVK_API std::string toString(Depth::Algorithm algorithm);
/// "none", or the model's or preset's enumerator name ("NEURAL_DEPTH_SMALL", "DEFAULT", ...); "UNKNOWN"
/// for a value outside their enumerations.
TAVK_API std::string toString(const Depth::Config& config);

}  // namespace tavk::node
