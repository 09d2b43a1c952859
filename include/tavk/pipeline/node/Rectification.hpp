#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include "tavk/common/Extrinsics.hpp"
#include "tavk/common/ImgTransformation.hpp"
#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace cv {
class Mat;
}

namespace tavk::node {

/// Rectifies a pair of frames from two cameras of one device with the calibration the frames
/// carry: both outputs are grey (RAW8) views with parallel optical axes and one common camera
/// matrix, optionally resized to one output size. Runs on the device unless asked to run on
/// the host; frames are paired by sequence number.
class TAVK_API Rectification : public DeviceNodeCRTP<DeviceNode, Rectification, RectificationProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Rectification";

    Rectification() : Rectification(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: bound when a pipeline adopts it): both output sizes unset (each output
    /// keeps its input's size), rectification on, running on the device.
    explicit Rectification(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A node taking over the record `props`, without a device yet.
    explicit Rectification(std::unique_ptr<RectificationProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~Rectification() override;

    /// The first camera's frames (their transformation carries the calibration); blocking, up to 4 queued.
    Input input1{*this, {"input1", "", true, 4, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// The second camera's frames; blocking, up to 4 queued.
    Input input2{*this, {"input2", "", true, 4, {{DatatypeEnum::ImgFrame, true}}, false}};
    /// Each frame of `input1`, unchanged, after its rectified form.
    Output passthrough1{*this, {"passthrough1", "", {{DatatypeEnum::ImgFrame, true}}}};
    /// Each frame of `input2`, unchanged, after its rectified form.
    Output passthrough2{*this, {"passthrough2", "", {{DatatypeEnum::ImgFrame, true}}}};
    /// The rectified first frame (RAW8), with its rectified transformation.
    Output output1{*this, {"output1", "", {{DatatypeEnum::ImgFrame, false}}}};
    /// The rectified second frame (RAW8), with its rectified transformation.
    Output output2{*this, {"output2", "", {{DatatypeEnum::ImgFrame, false}}}};

    /// Both outputs get this size.
    Rectification& setOutputSize(std::uint32_t width, std::uint32_t height);
    /// Runs the node in a host thread instead of on the device (default false).
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// On the host: only with a QRNC4 device, or none.
    void run() override;

private:
    bool hostRun = false;
};

/// An undistorted transformation of size (width, height) with camera matrix `cameraMatrix`
/// (3x3, CV_32F) and the given extrinsics.
TAVK_API ImgTransformation createRectifiedImgTransformation(const Extrinsics& extrinsics, const cv::Mat& cameraMatrix,
                                                   std::uint32_t width, std::uint32_t height);

/// The extrinsics' rotation times the inverse of `rectificationRotation` (3x3).
TAVK_API std::vector<std::vector<float>> applyRectificationMatrix(const Extrinsics& extrinsics,
                                                         const cv::Mat& rectificationRotation);

}  // namespace tavk::node
