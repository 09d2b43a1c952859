#pragma once

#include "tavk/utility/Export.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/pipeline/Subnode.hpp"
#include "tavk/pipeline/node/Sync.hpp"
#include "tavk/properties/TrackingProperties.hpp"

namespace tavk::node {

/// Joins the frames of two or more camera streams into one image: a panorama, or a projection
/// onto a plane. Every setting may change while the pipeline runs: setters write the record
/// under the settings mutex and raise the settings-changed flag, and the run loop takes both
/// before it stitches again.
class TAVK_API Stitching : public DeviceNodeCRTP<DeviceNode, Stitching, StitchingProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Stitching";
    using Mode = StitchingProperties::Mode;
    using SeamFinder = StitchingProperties::SeamFinder;
    using Plane = StitchingProperties::Plane;
    using VirtualCamera = StitchingProperties::VirtualCamera;

    Stitching() : Stitching(std::shared_ptr<Device>()) {}
    explicit Stitching(std::shared_ptr<Device> device);
    /// Takes the record over; the node gets no Sync subnode and its inputs are its own, one per
    /// `numInputs` of the record.
    explicit Stitching(std::unique_ptr<StitchingProperties> props);
    ~Stitching() override;

    /// Absent for a node constructed from a properties record.
    Subnode<Sync> sync{*this, "sync"};

private:
    std::optional<InputMap> ownInputs;

public:
    /// The Sync subnode's "inputs", or the node's own map when it has no subnode.
    InputMap& inputs;
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Per stitched input, the part of the output it covers; keyed by input name.
    OutputMap outSourceMasks{*this, "outSourceMasks", {"", "", {{DatatypeEnum::ImgFrame, false}}}};
    Input inSync{*this, {"inSync", "", false, 4, {{DatatypeEnum::MessageGroup, true}}, false}};

    void setMode(Mode mode);
    Mode getMode() const;
    /// Perspective, Equirectangular and Cylindrical only (std::invalid_argument otherwise).
    void setCameraModel(CameraModel model);
    CameraModel getCameraModel() const;
    void setContinuous(bool continuous);
    bool getContinuous() const;
    void setEstimationFrames(std::uint32_t frames);
    std::uint32_t getEstimationFrames() const;
    void setMaxPanoramaSize(std::uint32_t width, std::uint32_t height);
    void setPanoConfidenceThreshold(double threshold);
    double getPanoConfidenceThreshold() const;
    void setSeamFinder(SeamFinder seamFinder);
    SeamFinder getSeamFinder() const;
    void setPlane(const Plane& plane);
    void setPlane(const Point3f& point, const Point3f& normal, LengthUnit unit);
    std::optional<Plane> getPlane() const;
    void setView(const VirtualCamera& view);
    /// Lets the node choose its view.
    void setViewAuto();
    std::optional<VirtualCamera> getView() const;
    void setMaxViewSize(std::uint32_t width, std::uint32_t height);
    void setMaxRange(float value, LengthUnit unit);
    float getMaxRange(LengthUnit unit) const;
    /// Degrees, within [0, 90).
    void setMinIncidenceAngle(float degrees);
    float getMinIncidenceAngle() const;
    void setUseInputCalibration(bool use);
    bool getUseInputCalibration() const;

    /// Makes the run loop rebuild its state and estimate the stitch again.
    void resetTransform();
    /// Also moves the Sync subnode.
    void setRunOnHost(bool onHost);
    bool runOnHost() const override { return hostRun; }
    /// Passed to the Sync subnode; a node without one keeps nothing (and warns).
    void setSyncThreshold(std::chrono::nanoseconds threshold);
    std::size_t getNumInputs() const;

    /// Creates the inputs input0, input1, ... and links source j to input j. Sources must not
    /// be null, there must be at least two, and the node must not be built yet.
    std::shared_ptr<Stitching> build(const std::vector<Output*>& sources);
    /// Creates `count` inputs for the application to link.
    std::shared_ptr<Stitching> build(std::uint64_t count);

    void buildInternal() override;
    /// The host run loop: one stitched frame per synchronized group of input frames.
    void run() override;

    /// The host state kept between groups (registration, cached maps); defined with the run loop.
    class Impl;

    /// What the run loop takes before it stitches: whether a setter or resetTransform ran since
    /// the last take (the flag is cleared in one exchange) and a copy of the record made under
    /// the settings mutex.
    struct Settings {
        bool changed = false;
        StitchingProperties record;
    };
    Settings takeSettings();

private:
    // Checks come first in `change`; a throwing one leaves record and flag untouched.
    template <class F>
    void change(F&& apply);
    template <class F>
    auto read(F&& get) const;
    void createInputNames(std::uint64_t count);
    void checkBuildable(std::uint64_t count) const;
    /// Replaces the host state by a fresh, empty one.
    void initializeHostState();

    std::shared_ptr<Impl> hostState;

    std::atomic<bool> settingsChanged{false};
    std::vector<std::string> inputNames;
    bool hostRun = true;
    mutable std::mutex settingsMutex;
};

}  // namespace tavk::node
