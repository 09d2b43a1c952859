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
    /// PANORAMA or PLANAR_PROJECTION.
    using Mode = StitchingProperties::Mode;
    /// The seam search between overlapping inputs.
    using SeamFinder = StitchingProperties::SeamFinder;
    /// The plane PLANAR_PROJECTION projects onto: a point, a normal and the point's unit.
    using Plane = StitchingProperties::Plane;
    /// The camera that renders the projected plane: pose, camera matrix and size.
    using VirtualCamera = StitchingProperties::VirtualCamera;

    Stitching() : Stitching(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: bound when a pipeline adopts it) with a Sync subnode and the default
    /// record (panorama, equirectangular, 10 estimation frames), running on the host.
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
    /// One stitched frame per synchronised group of input frames.
    Output out{*this, {"out", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// Per stitched input, the part of the output it covers; keyed by input name.
    OutputMap outSourceMasks{*this, "outSourceMasks", {"", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The Sync subnode's groups; internal. Non-blocking, up to 4 queued.
    Input inSync{*this, {"inSync", "", false, 4, {{DatatypeEnum::MessageGroup, true}}, false}};

    /// Panorama or planar projection (default PANORAMA). Every setter may be called while the pipeline runs.
    void setMode(Mode mode);
    /// The stitching mode.
    Mode getMode() const;
    /// Perspective, Equirectangular and Cylindrical only (std::invalid_argument otherwise).
    void setCameraModel(CameraModel model);
    /// The panorama's surface (default Equirectangular).
    CameraModel getCameraModel() const;
    /// Estimates the stitch again for every group (true) or keeps the best of the first estimation frames
    /// (false, the default).
    void setContinuous(bool continuous);
    /// Whether the stitch is estimated for every group.
    bool getContinuous() const;
    /// Valid estimates gathered before the geometry is fixed (default 10). Throws std::runtime_error
    /// "Stitching needs at least one estimation frame" for 0.
    void setEstimationFrames(std::uint32_t frames);
    /// Valid estimates gathered before the geometry is fixed.
    std::uint32_t getEstimationFrames() const;
    /// The largest panorama accepted, in pixels (default no limit). Throws std::runtime_error for a 0 side.
    void setMaxPanoramaSize(std::uint32_t width, std::uint32_t height);
    /// The least match confidence for an input to join the panorama (default 1.0).
    void setPanoConfidenceThreshold(double threshold);
    /// The least match confidence for an input to join the panorama.
    double getPanoConfidenceThreshold() const;
    /// The seam search between overlapping inputs (default GRAPH_CUT_COLOR).
    void setSeamFinder(SeamFinder seamFinder);
    /// The seam search.
    SeamFinder getSeamFinder() const;
    /// The projection plane for PLANAR_PROJECTION. Throws std::runtime_error "The plane normal must not be
    /// a zero vector".
    void setPlane(const Plane& plane);
    /// The projection plane through `point` (in `unit`) with `normal`; throws as setPlane(Plane) does.
    void setPlane(const Point3f& point, const Point3f& normal, LengthUnit unit);
    /// The projection plane; empty unless set.
    std::optional<Plane> getPlane() const;
    /// The camera that renders the projected plane. Throws std::runtime_error for a 0 width or height, or a
    /// focal length that is not positive.
    void setView(const VirtualCamera& view);
    /// Lets the node choose its view.
    void setViewAuto();
    /// The rendering camera; empty when the node chooses it.
    std::optional<VirtualCamera> getView() const;
    /// The largest planar view the node chooses, in pixels (default 1920 × 1920). Throws std::runtime_error for a 0
    /// side.
    void setMaxViewSize(std::uint32_t width, std::uint32_t height);
    /// The largest distance from an input camera to a plane point it may supply, `value` in `unit`
    /// (default 10 m; CUSTOM counts as metres). Throws std::runtime_error for a value that is not positive.
    void setMaxRange(float value, LengthUnit unit);
    /// The largest camera-to-plane-point distance, in `unit`.
    float getMaxRange(LengthUnit unit) const;
    /// Degrees, within [0, 90).
    void setMinIncidenceAngle(float degrees);
    /// The smallest angle in degrees between an input's viewing ray and the plane (default 5).
    float getMinIncidenceAngle() const;
    /// Registers the inputs from their calibration (true, the default) rather than from image features.
    void setUseInputCalibration(bool use);
    /// Whether the inputs are registered from their calibration.
    bool getUseInputCalibration() const;

    /// Makes the run loop rebuild its state and estimate the stitch again.
    void resetTransform();
    /// Also moves the Sync subnode.
    void setRunOnHost(bool onHost);
    bool runOnHost() const override { return hostRun; }
    /// Passed to the Sync subnode; a node without one keeps nothing (and warns).
    void setSyncThreshold(std::chrono::nanoseconds threshold);
    /// The number of inputs made by `build` (0 before it).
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
        bool changed = false;        ///< whether a setter or resetTransform ran since the last take
        StitchingProperties record;  ///< the record as it was at the take
    };
    /// Takes the settings for the run loop: the changed flag (cleared in the same step) and a copy of the record.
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
