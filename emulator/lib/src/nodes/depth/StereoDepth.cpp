// The device's stereo engine: pairs left and right frames by sequence number, rectifies them
// from the running calibration (cv::stereoRectify, or the rectification meshes when the host
// sent them), computes disparity with OpenCV's StereoSGBM as the configuration asks (disparity
// range, left-right check, confidence threshold, subpixel bits, median) and sends depth
// (RAW16, millimetres unless the configuration's unit says otherwise), disparity, the
// rectified and synced images and a confidence map, aligned to the rectified right image or to
// depthAlignCamera; with "inputAlignTo" linked, depth is re-projected into the last frame that
// came there and carries that frame's transformation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "imageproc/vision/GrayImage.hpp"
#include "nodes/camera/SensorFrame.hpp"
#include "nodes/depth/DepthSensors.hpp"
#include "runtime/NodeRegistry.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/StereoDepthProperties.hpp"

namespace tavk::emulator {
namespace {

using namespace std::chrono_literals;
using DepthAlign = StereoDepthConfig::AlgorithmControl::DepthAlign;

// The engine keeps the last pair after its frames are gone: a view into a frame's payload is
// copied out of it.
cv::Mat ownGreyOf(const cv::Mat& grey) {
    return grey.u != nullptr && grey.isContinuous() ? grey : grey.clone();
}

bool sameImage(const cv::Mat& kept, const cv::Mat& grey) {
    if (kept.size() != grey.size() || kept.type() != grey.type()) return false;
    const std::size_t row = static_cast<std::size_t>(grey.cols) * grey.elemSize();
    for (int v = 0; v < grey.rows; ++v)
        if (std::memcmp(kept.ptr(v), grey.ptr(v), row) != 0) return false;
    return true;
}

// The grey view of the last input on one side and the payload it lies in. Frames of a still
// camera share one payload: a view into the same kept payload is the same image, with no
// comparison of its bytes.
struct SeenInput {
    std::shared_ptr<Memory> payload;
    cv::Mat view;

    void keep(const ImgFrame& frame, const cv::Mat& grey) {
        payload = frame.data;
        view = grey;
    }
    // Whether `grey` (of `frame`) equals `kept`, the image the last result was computed from.
    bool same(const ImgFrame& frame, const cv::Mat& grey, const cv::Mat& kept) {
        if (payload && frame.data == payload && grey.data == view.data && grey.size() == view.size() &&
            grey.step == view.step && grey.type() == view.type())
            return true;
        if (!sameImage(kept, grey)) return false;
        keep(frame, grey);
        return true;
    }
};

cv::Matx33d matx(const std::vector<std::vector<float>>& m) {
    cv::Matx33d out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out(i, j) = m.at(i).at(j);
    return out;
}

cv::Matx33d intrinsicsOf(const ImgFrame& frame) {
    const auto m = frame.transformation.getIntrinsicMatrix();
    cv::Matx33d k;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) k(i, j) = m[i][j];
    return k;
}

// An output frame of `image`'s size carrying `payload` (the image's own bytes when none is given).
std::shared_ptr<ImgFrame> makeFrame(const cv::Mat& image, ImgFrame::Type type, const ImgFrame& like,
                                    const cv::Matx33d& intrinsics, CameraBoardSocket socket,
                                    const std::optional<Extrinsics>& extrinsics = std::nullopt,
                                    std::shared_ptr<Memory> payload = nullptr) {
    auto frame = imageFrame(image, type, intrinsics, socket);
    if (extrinsics) frame->transformation.setExtrinsics(*extrinsics);
    frame->setSequenceNum(like.getSequenceNum());
    frame->setTimestamp(like.getTimestamp());
    frame->setTimestampDevice(like.getTimestampDevice());
    frame->data = payload ? std::move(payload) : imagePayload(image);
    return frame;
}

class StereoDepthNode : public EmulatedNode {
public:
    StereoDepthNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<StereoDepthProperties>()) {
        config = properties.initialConfig;
    }

    void build() override {
        calibration = runningCalibration(context.firmware, context.profile);
        if (!calibration) throw std::runtime_error("StereoDepth: the device holds no calibration");
        if (properties.mesh.stepWidth == 0 || properties.mesh.stepHeight == 0)
            throw std::runtime_error("StereoDepth: mesh step of 0");
    }

protected:
    void run() override {
        const auto leftQueue = input("left");
        const auto rightQueue = input("right");
        const auto configQueue = input("inputConfig");
        const bool alignToLinked = hasInput({"", "inputAlignTo"});
        const auto alignToQueue = input("inputAlignTo");
        // The runtime is locked while nodes build: the assets are read once running.
        const auto& mesh = properties.mesh;
        if (!mesh.meshLeftUri.empty() || !mesh.meshRightUri.empty()) {
            meshLeft = assetBytes(mesh.meshLeftUri);
            meshRight = assetBytes(mesh.meshRightUri);
        }
        send("outConfig", std::make_shared<StereoDepthConfig>(config));
        std::shared_ptr<ImgFrame> left, right;
        while (!stopping()) {
            while (auto message = configQueue->tryPop()) {
                if (const auto update = std::dynamic_pointer_cast<StereoDepthConfig>(message)) {
                    config = *update;
                    ++configSerial;
                    context.runtime.recordReceived(id(), update);
                    send("outConfig", std::make_shared<StereoDepthConfig>(config));
                }
            }
            if (!left) left = std::dynamic_pointer_cast<ImgFrame>(leftQueue->pop(50ms));
            if (!right) right = std::dynamic_pointer_cast<ImgFrame>(rightQueue->pop(50ms));
            if (!left || !right) continue;
            while (auto message = alignToQueue->tryPop())
                if (auto frame = std::dynamic_pointer_cast<ImgFrame>(message)) alignToFrame = frame;
            if (alignToLinked && !alignToFrame) {
                alignToFrame = std::dynamic_pointer_cast<ImgFrame>(alignToQueue->pop(50ms));
                if (!alignToFrame) continue;
            }
            // Frame sync: the older frame waits for no partner.
            if (properties.enableFrameSync && left->getSequenceNum() != right->getSequenceNum()) {
                (left->getSequenceNum() < right->getSequenceNum() ? left : right).reset();
                continue;
            }
            process(*left, *right);
            left.reset();
            right.reset();
        }
    }

private:
    std::vector<std::uint8_t> assetBytes(const std::string& uri) const {
        const std::string key = uri.rfind("asset:", 0) == 0 ? uri.substr(6) : uri;
        const auto assets = context.runtime.assets();
        const auto storage = context.runtime.assetStorage();
        for (const auto& [name, entry] : assets.at("map").items()) {
            if (name != key && name.size() >= key.size() && name.compare(name.size() - key.size(), key.size(), key) != 0)
                continue;
            const auto offset = entry.value("offset", std::uint64_t(0)), size = entry.value("size", std::uint64_t(0));
            if (offset + size > storage.size()) break;
            return {storage.begin() + static_cast<std::ptrdiff_t>(offset),
                    storage.begin() + static_cast<std::ptrdiff_t>(offset + size)};
        }
        throw std::runtime_error("StereoDepth: mesh asset " + uri + " not found");
    }

    // Source coordinates of every output pixel from a mesh: (x, y) float pairs on a grid of
    // the mesh's steps, interpolated between grid points.
    void mapsFromMesh(const std::vector<std::uint8_t>& bytes, cv::Size size, cv::Mat& mapX, cv::Mat& mapY) const {
        const int sw = properties.mesh.stepWidth, sh = properties.mesh.stepHeight;
        const int cols = (size.width + sw - 1) / sw + 1, rows = (size.height + sh - 1) / sh + 1;
        if (bytes.size() != static_cast<std::size_t>(cols) * rows * 8) {
            throw std::runtime_error("StereoDepth: mesh of " + std::to_string(bytes.size()) + " bytes does not fit " +
                                     std::to_string(size.width) + "x" + std::to_string(size.height));
        }
        cv::Mat grid(rows, cols, CV_32FC2);
        std::memcpy(grid.data, bytes.data(), bytes.size());
        mapX.create(size, CV_32F);
        mapY.create(size, CV_32F);
        for (int v = 0; v < size.height; ++v) {
            for (int u = 0; u < size.width; ++u) {
                const float gx = static_cast<float>(u) / sw, gy = static_cast<float>(v) / sh;
                const int x0 = std::min(static_cast<int>(gx), cols - 2), y0 = std::min(static_cast<int>(gy), rows - 2);
                const float fx = gx - x0, fy = gy - y0;
                const cv::Vec2f p = grid.at<cv::Vec2f>(y0, x0) * (1 - fx) * (1 - fy) +
                                    grid.at<cv::Vec2f>(y0, x0 + 1) * fx * (1 - fy) +
                                    grid.at<cv::Vec2f>(y0 + 1, x0) * (1 - fx) * fy +
                                    grid.at<cv::Vec2f>(y0 + 1, x0 + 1) * fx * fy;
                mapX.at<float>(v, u) = p[0];
                mapY.at<float>(v, u) = p[1];
            }
        }
    }

    // Rectification of a pair of this size and these sockets; rebuilt when either changes.
    void prepare(const ImgFrame& left, const ImgFrame& right, cv::Size size) {
        const auto ls = static_cast<CameraBoardSocket>(left.getInstanceNum());
        const auto rs = static_cast<CameraBoardSocket>(right.getInstanceNum());
        if (size == preparedSize && ls == leftSocket && rs == rightSocket) return;
        leftSocket = ls;
        rightSocket = rs;
        preparedSize = size;
        ++preparedSerial;
        const CalibrationHandler handler(*calibration);
        const cv::Matx33d k1 = intrinsicsOf(left), k2 = intrinsicsOf(right);
        std::vector<double> d1, d2;
        for (const float c : handler.getDistortionCoefficients(ls)) d1.push_back(c);
        for (const float c : handler.getDistortionCoefficients(rs)) d2.push_back(c);
        const auto extrinsics = handler.getCameraExtrinsics(ls, rs, false);  // left to right, centimetres
        cv::Matx33d rotation;
        cv::Vec3d translation;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) rotation(i, j) = extrinsics.at(i).at(j);
            translation[i] = extrinsics.at(i).at(3);
        }
        cv::Mat r1, r2, p1, p2, q;
        cv::stereoRectify(k1, d1, k2, d2, size, rotation, translation, r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY, 0,
                          size);
        if (!properties.enableRectification) {
            r1 = cv::Mat::eye(3, 3, CV_64F);
            r2 = cv::Mat::eye(3, 3, CV_64F);
            p1 = cv::Mat(k1);
            p2 = cv::Mat(k2);
            cv::hconcat(p1, cv::Mat::zeros(3, 1, CV_64F), p1);
            cv::hconcat(p2, cv::Mat::zeros(3, 1, CV_64F), p2);
        }
        rectRight = cv::Matx33d(r2);
        rectifiedLeft = cv::Matx33d(p1(cv::Rect(0, 0, 3, 3)));
        rectifiedRight = cv::Matx33d(p2(cv::Rect(0, 0, 3, 3)));
        // |T| along the rectified baseline, in millimetres.
        baselineMm = cv::norm(translation) * 10.0;
        if (!properties.enableRectification) {
            // The pair comes rectified: the engine matches it as it is.
            leftMapX = leftMapY = rightMapX = rightMapY = cv::Mat();
        } else if (!meshLeft.empty()) {
            mapsFromMesh(meshLeft, size, leftMapX, leftMapY);
            mapsFromMesh(meshRight, size, rightMapX, rightMapY);
        } else {
            cv::initUndistortRectifyMap(k1, d1, r1, p1, size, CV_32FC1, leftMapX, leftMapY);
            cv::initUndistortRectifyMap(k2, d2, r2, p2, size, CV_32FC1, rightMapX, rightMapY);
        }
    }

    // SGBM disparity (fixed point, 4 fractional bits; negative: invalid) of `reference` against `other`.
    cv::Mat disparityOf(const cv::Mat& reference, const cv::Mat& other, bool referenceIsRight) const {
        const auto& a = config.algorithmControl;
        int range = config.costMatching.disparityWidth == StereoDepthConfig::CostMatching::DisparityWidth::DISPARITY_64
                        ? 64
                        : 96;
        if (a.enableExtended) range *= 2;
        constexpr int block = 5;
        const int uniqueness = (255 - config.costMatching.confidenceThreshold) * 10 / 255;
        auto sgbm = cv::StereoSGBM::create(0, range, block, 8 * block * block, 32 * block * block,
                                           a.enableLeftRightCheck ? a.leftRightCheckThreshold : -1, 0, uniqueness,
                                           config.postProcessing.speckleFilter.enable ? 100 : 0, 2,
                                           cv::StereoSGBM::MODE_SGBM_3WAY);
        // Right-referenced: the same search on the mirrored pair.
        cv::Mat mirroredReference, mirroredOther;
        if (referenceIsRight) {
            cv::flip(reference, mirroredReference, 1);
            cv::flip(other, mirroredOther, 1);
        }
        // OpenCV leaves the first `range` columns unsearched; the engine searches up to the
        // image's edge, so the pair is widened by that much of blank image first.
        cv::Mat first, second;
        cv::copyMakeBorder(referenceIsRight ? mirroredReference : reference, first, 0, 0, range, 0, cv::BORDER_CONSTANT,
                           cv::Scalar(0));
        cv::copyMakeBorder(referenceIsRight ? mirroredOther : other, second, 0, 0, range, 0, cv::BORDER_CONSTANT,
                           cv::Scalar(0));
        cv::Mat disparity;
        sgbm->compute(first, second, disparity);
        if (a.enableSubpixel) refineSubpixel(first, second, disparity, block);
        disparity = disparity.colRange(range, disparity.cols).clone();
        if (referenceIsRight) cv::flip(disparity, disparity, 1);
        return disparity;
    }

    // The engine's sub-pixel step. OpenCV's parabola over the matching costs pulls a shift
    // towards whole pixels (a third of a pixel comes out nearer a whole one), so each match is
    // refined by Gauss-Newton on the grey difference over its block, with `second` sampled
    // linearly at u - d; a refinement that wanders more than a pixel keeps the matcher's value.
    static void refineSubpixel(const cv::Mat& first, const cv::Mat& second, cv::Mat& disparity, int block) {
        cv::Mat f, g, gradient;
        first.convertTo(f, CV_32F);
        second.convertTo(g, CV_32F);
        cv::Sobel(g, gradient, CV_32F, 1, 0, 3, 1.0 / 8.0);
        const int r = block / 2;
        const auto sample = [](const cv::Mat& m, int v, float x) {
            const int x0 = static_cast<int>(std::floor(x));
            const float t = x - static_cast<float>(x0);
            const float* row = m.ptr<float>(v);
            return row[x0] * (1.0f - t) + row[x0 + 1] * t;
        };
        for (int v = r; v < disparity.rows - r; ++v) {
            for (int u = r; u < disparity.cols - r; ++u) {
                auto& fixed = disparity.at<short>(v, u);
                if (fixed <= 0) continue;
                const float start = fixed / 16.0f;
                float d = start;
                bool ok = true;
                for (int iteration = 0; iteration < 3 && ok; ++iteration) {
                    if (u - r - d < 0.0f || u + r - d + 1.0f >= static_cast<float>(g.cols)) {
                        ok = false;
                        break;
                    }
                    double num = 0.0, den = 0.0;
                    for (int dv = -r; dv <= r; ++dv) {
                        for (int du = -r; du <= r; ++du) {
                            const float x = static_cast<float>(u + du) - d;
                            const float slope = sample(gradient, v + dv, x);
                            num += (f.at<float>(v + dv, u + du) - sample(g, v + dv, x)) * slope;
                            den += slope * slope;
                        }
                    }
                    if (den < 1e-3) {
                        ok = false;
                        break;
                    }
                    d -= static_cast<float>(num / den);
                    ok = std::abs(d - start) <= 1.0f;
                }
                if (ok) fixed = cv::saturate_cast<short>(std::lround(d * 16.0f));
            }
        }
    }

    void process(const ImgFrame& leftFrame, const ImgFrame& rightFrame) {
        cv::Mat leftGrey, rightGrey;
        try {
            leftGrey = impl::grayImageOf(leftFrame);
            rightGrey = impl::grayImageOf(rightFrame);
        } catch (const std::runtime_error&) {  // a type without grey image, or a short payload
            context.runtime.count("StereoDepth:" + std::to_string(id()) + ":refused");
            return;
        }
        if (leftGrey.size() != rightGrey.size()) {
            context.runtime.count("StereoDepth:" + std::to_string(id()) + ":sizeMismatch");
            return;
        }
        prepare(leftFrame, rightFrame, leftGrey.size());
        // The emulated scene is still: an unchanged pair under an unchanged configuration gives
        // the same result, so the engine's work is done once and its output payloads are shared
        // by the frames of every pair that gives it.
        const bool same = !lastLeft.empty() && configSerial == lastConfigSerial && preparedSerial == lastPreparedSerial &&
                          lastLeftView.same(leftFrame, leftGrey, lastLeft) &&
                          lastRightView.same(rightFrame, rightGrey, lastRight);
        if (!same) {
            const auto& referenceFrame =
                config.algorithmControl.depthAlign == DepthAlign::RECTIFIED_LEFT ? leftFrame : rightFrame;
            referenceExtrinsics.reset();
            if (referenceFrame.transformation.getExtrinsics().rotationMatrix.size() == 3)
                referenceExtrinsics = referenceFrame.transformation.getExtrinsics();
            lastLeft = ownGreyOf(leftGrey);
            lastRight = ownGreyOf(rightGrey);
            lastLeftView.keep(leftFrame, leftGrey);
            lastRightView.keep(rightFrame, rightGrey);
            compute(lastLeft, lastRight);
            lastConfigSerial = configSerial;
            lastPreparedSerial = preparedSerial;
        }
        const bool alignLeft = config.algorithmControl.depthAlign == DepthAlign::RECTIFIED_LEFT;
        const ImgFrame& reference = alignLeft ? leftFrame : rightFrame;
        const bool wide = result.disparity.depth() == CV_16U;
        if (alignToFrame) {
            const cv::Size size(static_cast<int>(alignToFrame->getWidth()), static_cast<int>(alignToFrame->getHeight()));
            const auto target = static_cast<CameraBoardSocket>(alignToFrame->getInstanceNum());
            const cv::Matx33d k = intrinsicsOf(*alignToFrame);
            auto aligned = makeFrame(reproject(result.rectifiedDepth, alignLeft, target, k, size), ImgFrame::Type::RAW16,
                                     reference, k, target);
            aligned->transformation = alignToFrame->transformation;
            send("depth", aligned);
        } else {
            send("depth", makeFrame(result.depth, ImgFrame::Type::RAW16, reference, result.intrinsics, result.socket,
                                    result.extrinsics, shared(payloads.depth, result.depth)));
        }
        send("disparity", makeFrame(result.disparity, wide ? ImgFrame::Type::RAW16 : ImgFrame::Type::RAW8, reference,
                                    result.intrinsics, result.socket, std::nullopt,
                                    shared(payloads.disparity, result.disparity)));
        send("confidenceMap", makeFrame(result.confidence, ImgFrame::Type::RAW8, reference, result.intrinsics, result.socket,
                                        std::nullopt, shared(payloads.confidence, result.confidence)));
        if (hasLinks({"", "rectifiedLeft"}))
            send("rectifiedLeft", makeFrame(result.leftRect, ImgFrame::Type::RAW8, leftFrame, rectifiedLeft, leftSocket,
                                            std::nullopt, shared(payloads.leftRect, result.leftRect)));
        if (hasLinks({"", "rectifiedRight"}))
            send("rectifiedRight", makeFrame(result.rightRect, ImgFrame::Type::RAW8, rightFrame, rectifiedRight, rightSocket,
                                             std::nullopt, shared(payloads.rightRect, result.rightRect)));
        send("syncedLeft", std::make_shared<ImgFrame>(leftFrame));
        send("syncedRight", std::make_shared<ImgFrame>(rightFrame));
        context.runtime.count(pairsKey);
    }

    static std::shared_ptr<Memory> shared(std::shared_ptr<Memory>& payload, const cv::Mat& image) {
        if (!payload) payload = imagePayload(image);
        return payload;
    }

    void compute(const cv::Mat& leftGrey, const cv::Mat& rightGrey) {
        cv::Mat leftRect = leftGrey.clone(), rightRect = rightGrey.clone();
        const auto fill = cv::Scalar(properties.rectifyEdgeFillColor);
        if (!leftMapX.empty()) {
            cv::remap(leftGrey, leftRect, leftMapX, leftMapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
            cv::remap(rightGrey, rightRect, rightMapX, rightMapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, fill);
        }

        const auto& a = config.algorithmControl;
        const bool alignLeft = a.depthAlign == DepthAlign::RECTIFIED_LEFT;
        const cv::Mat fixed = alignLeft ? disparityOf(leftRect, rightRect, false) : disparityOf(rightRect, leftRect, true);
        const cv::Matx33d& k = alignLeft ? rectifiedLeft : rectifiedRight;
        const auto socket = alignLeft ? leftSocket : rightSocket;

        const bool wide = a.enableSubpixel || a.enableExtended;
        const int bits = a.enableSubpixel ? std::clamp(a.subpixelFractionalBits, 3, 5) : 0;
        cv::Mat disparity(fixed.size(), wide ? CV_16U : CV_8U, cv::Scalar(config.costMatching.invalidDisparityValue));
        cv::Mat confidence(fixed.size(), CV_8U, cv::Scalar(255));
        for (int v = 0; v < fixed.rows; ++v) {
            for (int u = 0; u < fixed.cols; ++u) {
                const short d = fixed.at<short>(v, u);
                if (d <= 0) continue;
                const double value = d / 16.0 * (1 << bits);
                if (wide) {
                    disparity.at<std::uint16_t>(v, u) = cv::saturate_cast<std::uint16_t>(std::lround(value));
                } else {
                    disparity.at<std::uint8_t>(v, u) = cv::saturate_cast<std::uint8_t>(std::lround(value));
                }
                confidence.at<std::uint8_t>(v, u) = 0;
            }
        }
        const int median = static_cast<int>(config.postProcessing.median);
        // OpenCV's 16-bit median stops at 5 x 5.
        if (median >= 3) cv::medianBlur(disparity, disparity, wide ? std::min(median, 5) : median);

        double unitPerMm = 1.0;
        if (a.depthUnit == LengthUnit::CUSTOM) {
            unitPerMm = a.customDepthUnitMultiplier / 1000.0;
        } else {
            unitPerMm = getLengthUnitMultiplier(a.depthUnit) / 1000.0;
        }
        const auto& range = config.postProcessing.thresholdFilter;
        cv::Mat depth(disparity.size(), CV_16U, cv::Scalar(0));
        for (int v = 0; v < depth.rows; ++v) {
            for (int u = 0; u < depth.cols; ++u) {
                const double d = (wide ? disparity.at<std::uint16_t>(v, u) : disparity.at<std::uint8_t>(v, u)) /
                                 static_cast<double>(1 << bits);
                if (d <= 0) continue;
                const double mm = k(0, 0) * baselineMm / d;
                if (mm < range.minRange || mm > range.maxRange) continue;
                depth.at<std::uint16_t>(v, u) = cv::saturate_cast<std::uint16_t>(std::lround(mm * unitPerMm));
            }
        }

        const cv::Mat rectifiedDepth = depth.clone();
        cv::Matx33d depthIntrinsics = k;
        auto depthSocket = socket;
        if (properties.depthAlignCamera != CameraBoardSocket::AUTO && properties.depthAlignCamera != socket) {
            depth = alignTo(depth, alignLeft, properties.depthAlignCamera, depthIntrinsics);
            depthSocket = properties.depthAlignCamera;
        }
        if (properties.outWidth && properties.outHeight && *properties.outWidth > 0 && *properties.outHeight > 0) {
            const cv::Size out(*properties.outWidth, *properties.outHeight);
            const double sx = static_cast<double>(out.width) / depth.cols, sy = static_cast<double>(out.height) / depth.rows;
            cv::resize(depth, depth, out, 0, 0, cv::INTER_NEAREST);
            cv::resize(disparity, disparity, out, 0, 0, cv::INTER_NEAREST);
            cv::resize(confidence, confidence, out, 0, 0, cv::INTER_NEAREST);
            depthIntrinsics = cv::Matx33d(sx, 0, 0, 0, sy, 0, 0, 0, 1) * depthIntrinsics;
        }

        // Where the depth image looks from: the rectified view (for a pair that came rectified,
        // the view its reference frame names), or the camera it was aligned to.
        auto extrinsics = depthSocket == socket ? frameExtrinsics(calibration, socket, alignLeft ? cv::Matx33d::eye() : rectRight)
                                                : frameExtrinsics(calibration, depthSocket);
        if (depthSocket == socket && !properties.enableRectification && referenceExtrinsics) extrinsics = referenceExtrinsics;
        payloads = {};
        result = {depth, rectifiedDepth, disparity, confidence, leftRect, rightRect, depthIntrinsics, depthSocket, extrinsics};
    }

    // Depth re-projected into another camera of the calibration, at the same size, with that
    // camera's intrinsics scaled and centre-cropped the way its outputs are.
    cv::Mat alignTo(const cv::Mat& depth, bool fromLeft, CameraBoardSocket target, cv::Matx33d& intrinsics) const {
        const auto& info = calibration->cameraData.at(target);
        const double scale = static_cast<double>(depth.cols) / info.width;
        const cv::Matx33d raw = matx(info.intrinsicMatrix);
        intrinsics = cv::Matx33d(raw(0, 0) * scale, 0, raw(0, 2) * scale, 0, raw(1, 1) * scale,
                                 raw(1, 2) * scale - (info.height * scale - depth.rows) / 2.0, 0, 0, 1);
        return reproject(depth, fromLeft, target, intrinsics, depth.size());
    }

    // Rectified depth seen from camera `target` with `intrinsics` in an image of `size`; the
    // nearest point wins a pixel.
    cv::Mat reproject(const cv::Mat& depth, bool fromLeft, CameraBoardSocket target, const cv::Matx33d& intrinsics,
                      cv::Size size) const {
        const CalibrationHandler handler(*calibration);
        const auto source = fromLeft ? leftSocket : rightSocket;
        const auto extrinsics = handler.getCameraExtrinsics(source, target, false);
        cv::Matx33d rotation;
        cv::Vec3d translation;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) rotation(i, j) = extrinsics.at(i).at(j);
            translation[i] = extrinsics.at(i).at(3) * 10.0;
        }
        // The rectified frame is rotated from the source camera by its rectification rotation.
        const cv::Matx33d unrectify = fromLeft ? cv::Matx33d::eye() : rectRight.t();
        const cv::Matx33d& k = fromLeft ? rectifiedLeft : rectifiedRight;
        cv::Mat aligned(size, CV_16U, cv::Scalar(0));
        for (int v = 0; v < depth.rows; ++v) {
            for (int u = 0; u < depth.cols; ++u) {
                const double z = depth.at<std::uint16_t>(v, u);
                if (z <= 0) continue;
                const cv::Vec3d rect((u - k(0, 2)) / k(0, 0) * z, (v - k(1, 2)) / k(1, 1) * z, z);
                const cv::Vec3d p = rotation * (unrectify * rect) + translation;
                if (p[2] <= 0) continue;
                const int x = static_cast<int>(std::lround(intrinsics(0, 0) * p[0] / p[2] + intrinsics(0, 2)));
                const int y = static_cast<int>(std::lround(intrinsics(1, 1) * p[1] / p[2] + intrinsics(1, 2)));
                if (x < 0 || y < 0 || x >= aligned.cols || y >= aligned.rows) continue;
                auto& cell = aligned.at<std::uint16_t>(y, x);
                const auto value = cv::saturate_cast<std::uint16_t>(std::lround(p[2]));
                if (cell == 0 || value < cell) cell = value;
            }
        }
        return aligned;
    }

    const StereoDepthProperties properties;
    const std::string pairsKey = "StereoDepth:" + std::to_string(id()) + ":pairs";
    StereoDepthConfig config;
    std::optional<EepromData> calibration;
    std::vector<std::uint8_t> meshLeft, meshRight;
    cv::Size preparedSize;
    CameraBoardSocket leftSocket = CameraBoardSocket::AUTO, rightSocket = CameraBoardSocket::AUTO;
    cv::Mat leftMapX, leftMapY, rightMapX, rightMapY;
    cv::Matx33d rectRight = cv::Matx33d::eye(), rectifiedLeft, rectifiedRight;
    double baselineMm = 0.0;

    struct Result {
        cv::Mat depth, rectifiedDepth, disparity, confidence, leftRect, rightRect;
        cv::Matx33d intrinsics;
        CameraBoardSocket socket = CameraBoardSocket::AUTO;
        std::optional<Extrinsics> extrinsics;
    } result;
    // The result's output payloads, made on the first send of each output and shared by the later ones.
    struct Payloads {
        std::shared_ptr<Memory> depth, disparity, confidence, leftRect, rightRect;
    } payloads;
    cv::Mat lastLeft, lastRight;
    SeenInput lastLeftView, lastRightView;
    std::uint64_t preparedSerial = 0, lastPreparedSerial = 0;
    std::shared_ptr<ImgFrame> alignToFrame;
    std::optional<Extrinsics> referenceExtrinsics;
    std::uint64_t configSerial = 0, lastConfigSerial = 0;
};


}  // namespace

void registerStereoDepth() {
    registerEmulatedNode<StereoDepthNode>("StereoDepth");
}

}  // namespace tavk::emulator
