// The RGBD node: its ports, compute settings and host loop.
#include "tavk/pipeline/node/RGBD.hpp"

#include <fmt/format.h>
#include <spdlog/async_logger.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "pipeline/node/depth/RGBDImpl.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/RGBDData.hpp"
#include "tavk/utility/CvFrameView.hpp"

namespace tavk::node {

// Both frame inputs are entries of the sync node's input map, so frames linked to inColor or
// inDepth go to that node first. They reach run() as one MessageGroup through inSync, under the
// same two names used as keys here.
RGBD::RGBD()
    : syncInputs(sync->inputs),
      inColor(syncInputs[colorInputName]),
      inDepth(syncInputs[depthInputName]),
      impl(std::make_unique<Impl>()) {}

// Defined here because deleting Impl through a unique_ptr needs the complete type, which
// RGBDImpl.hpp provides.
RGBD::~RGBD() = default;

void RGBD::buildInternal() {
    sync->out.link(inSync);
    sync->setRunOnHost(false);
    // Non-blocking queues of four messages bound the backlog: a slow run loop costs frames instead
    // of holding up the senders.
    for (Input* input : {&inColor, &inDepth, &inSync}) {
        input->setBlocking(false);
        input->setMaxSize(4);
    }
}

// Links nothing: with this variant the caller connects inColor and inDepth, and the depth must
// already be aligned to the colour image.
std::shared_ptr<RGBD> RGBD::build() {
    return std::static_pointer_cast<RGBD>(shared_from_this());
}

void RGBD::setDepthUnit(LengthUnit unit) {
    impl->setDepthUnit(unit);
}

void RGBD::useCPU() {
    impl->computeMode = Impl::CPU;
}

// The count is stored unchecked; 0 is allowed and makes computePointCloudCPUMT handle all rows on
// the calling thread.
void RGBD::useCPUMT(std::uint32_t numThreads) {
    impl->threadCount = numThreads;
    impl->computeMode = Impl::CPU_MT;
}

// The argument is ignored and the call throws before computeMode changes, so a caller that catches
// the exception keeps the CPU mode chosen earlier.
void RGBD::useGPU(std::uint32_t) {
    impl->useGPU();
}

namespace {

// Null means either that the key is absent or that its message is not an ImgFrame, since the
// dynamic cast fails to null. Callers cannot tell the two apart, and run() rejects both alike.
std::shared_ptr<ImgFrame> frameOf(const MessageGroup& group, const std::string& name) {
    for (const auto& [key, message] : group)
        if (key == name) return std::dynamic_pointer_cast<ImgFrame>(message);
    return nullptr;
}

// Host queues and links to other nodes are recorded separately, so either one alone makes an
// output worth computing for.
bool consumed(const Node::Output& output) {
    return !output.getQueueConnections().empty() || !output.getConnections().empty();
}

// Rows of `bytesPerRow` bytes, `stride` apart: does the payload hold them all?
std::optional<std::string> rowsProblem(const ImgFrame& frame, std::uint64_t bytesPerRow) {
    const std::uint64_t stride = frame.getStride();
    const std::uint64_t height = frame.getHeight();
    // The last row needs no padding after it. For 640x480 RAW16 with a stride of 1344, the rows
    // take 1280 bytes and the payload must hold 1344 * 479 + 1280 = 645056 bytes. The 64-bit
    // operands keep the product from wrapping.
    const std::uint64_t needed = height == 0 ? 0 : stride * (height - 1) + bytesPerRow;
    if (stride >= bytesPerRow && frame.getData().size() >= needed) return std::nullopt;
    return fmt::format("stride {} and {} bytes, expected rows of {} bytes in at least {} bytes", stride,
                       frame.getData().size(), bytesPerRow, needed);
}

// The colour frame as RGB888i: the frame itself when it already is, else a converted copy.
std::shared_ptr<ImgFrame> toRgb(const std::shared_ptr<ImgFrame>& colour) {
    if (colour->getType() == ImgFrame::Type::RGB888i) return colour;
    try {
        const std::uint32_t w = colour->getWidth(), h = colour->getHeight();
        auto out = std::make_shared<ImgFrame>();
        // The metadata is copied first, then data, type and stride are replaced to describe
        // tightly packed RGB rows; the destination image is only requested once they agree. The
        // source frame stays unmodified, which matters because other holders may share it.
        out->setMetadata(*colour);
        out->setData(std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3));
        out->setType(ImgFrame::Type::RGB888i);
        out->setStride(w * 3);
        cv::Mat dst = out->getFrame();
        cv::Mat source = utility::getCvFrameView(*colour);
        if (source.channels() != 3)
            cv::error(cv::Error::StsAssert, "source.channels() == 3", "tavk::node::RGBD::run", __FILE__, __LINE__);
        if (source.depth() != CV_8U) {
            cv::Mat narrowed;
            source.convertTo(narrowed, CV_8U, 1.0, 0.0);
            if (!narrowed.empty()) source = narrowed;
        }
        // Written in place: a source of another size would make OpenCV allocate a new image.
        if (source.rows != dst.rows || source.cols != dst.cols)
            cv::error(cv::Error::StsUnmatchedSizes, "source.size() == destination.size()", "tavk::node::RGBD::run",
                      __FILE__, __LINE__);
        // This type already has its channels in RGB order, so it is copied as it is; the view of
        // the other types is taken as BGR and needs red and blue swapped.
        if (colour->getType() == ImgFrame::Type::RGB161616)
            source.copyTo(dst);
        else
            cv::cvtColor(source, dst, cv::COLOR_BGR2RGB);
        return out;
    } catch (const std::exception& e) {
        std::string cause = e.what();
        while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' '))
            cause.pop_back();  // OpenCV ends in a newline
        // OpenCV failures and the explicit checks above leave as one exception type with one
        // prefix, which run() turns into a rejected group.
        throw std::runtime_error("Color space conversion to RGB888i failed: " + cause);
    }
}

// Bounds of the points with a depth: pixels without one sit at the origin and do not count.
void setValidBounds(PointCloudData& cloud, const std::vector<Point3fRGBA>& points) {
    // Starting from reversed infinities lets the first counted point set both ends. Points (1,2,3)
    // and (-1,4,2) plus one with z = 0 give a minimum of (-1,2,2) and a maximum of (1,4,3).
    constexpr float inf = std::numeric_limits<float>::infinity();
    float lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    bool any = false;
    for (const auto& p : points) {
        if (!(p.z > 0)) continue;
        any = true;
        const float c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], c[k]);
            hi[k] = std::max(hi[k], c[k]);
        }
    }
    // Without a single valid depth the infinities would end up in the cloud, so an empty scene
    // reports zero bounds instead.
    if (!any) std::fill(lo, lo + 3, 0.0f), std::fill(hi, hi + 3, 0.0f);
    cloud.setMinX(lo[0]).setMinY(lo[1]).setMinZ(lo[2]).setMaxX(hi[0]).setMaxY(hi[1]).setMaxZ(hi[2]);
}

}  // namespace

// Run for incoming groups until one succeeds; both frames must be present, which run() checks
// beforehand. A size mismatch returns false with nothing stored, so the next group gets another
// try. Differing instance numbers throw instead, and run() does not catch that, so it ends the
// loop. The size and intrinsics stored here then apply to every later group.
bool RGBD::initialize(const MessageGroup& group) {
    const auto colour = frameOf(group, colorInputName);
    const auto depth = frameOf(group, depthInputName);
    if (depth->getWidth() != colour->getWidth() || depth->getHeight() != colour->getHeight()) return false;
    if (depth->getInstanceNum() != colour->getInstanceNum()) throw std::runtime_error("Depth is not aligned to color");
    const auto K = colour->getTransformation().getIntrinsicMatrix();
    impl->fx = K[0][0];
    impl->fy = K[1][1];
    impl->cx = K[0][2];
    impl->cy = K[1][2];
    impl->width = colour->getWidth();
    impl->height = colour->getHeight();
    impl->pointCount = static_cast<std::uint64_t>(impl->width) * impl->height;
    impl->intrinsicsSet = true;
    initialized = true;
    return true;
}

// Each pass takes one synchronised group, validates it, computes the points and sends the results.
// The checks run from cheap to costly, with colour conversion last, and a failed check skips only
// that group.
void RGBD::run() {
    auto& log = *getLogger();
    bool rejecting = false;  // one warning per streak of bad groups
    const auto reject = [&](const std::string& why) {
        if (!rejecting) log.warn("RGBD: {} -- skipping groups until a valid one arrives", why);
        rejecting = true;
    };
    // The points of a group before they are copied into its cloud, kept from group to group:
    // every point is written each time, so a frame-sized buffer is neither allocated nor zeroed
    // again on this thread while the row chunks wait for it.
    std::vector<Point3fRGBA> points;
    while (mainLoop()) {
        if (!consumed(pcl) && !consumed(rgbd)) {
            // Nothing would take the result: leave the groups queued, without spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::shared_ptr<MessageGroup> group;
        {
            auto event = inputBlockEvent();
            group = inSync.get<MessageGroup>();
        }
        if (!group) continue;

        // Every group is checked on its own: a later frame of another size, type or layout
        // would otherwise be read out of bounds.
        auto colour = frameOf(*group, colorInputName);
        auto depth = frameOf(*group, depthInputName);
        if (!colour || !depth) {
            reject(fmt::format("group lacks an image frame under '{}'", colour ? depthInputName : colorInputName));
            continue;
        }
        if (!initialized && !initialize(*group)) {
            reject("Color and depth frame sizes do not match");
            continue;
        }
        const std::uint32_t w = impl->width, h = impl->height;
        // initialize() compares the two sizes only until it first succeeds, so later groups need
        // the comparison here.
        if (depth->getWidth() != colour->getWidth() || depth->getHeight() != colour->getHeight()) {
            reject("Color and depth frame sizes do not match");
            continue;
        }
        // The point buffer and the row loops use the stored width and height, so a frame of
        // another size cannot be accepted after the first group.
        if (depth->getWidth() != w || depth->getHeight() != h) {
            reject(fmt::format("frames of {}x{} differ from the first group's {}x{}", depth->getWidth(),
                               depth->getHeight(), w, h));
            continue;
        }
        if (depth->getType() != ImgFrame::Type::RAW16) {
            reject(fmt::format("depth frame of type {} is not RAW16", static_cast<int>(depth->getType())));
            continue;
        }
        if (auto problem = rowsProblem(*depth, std::uint64_t{w} * 2)) {
            reject("depth frame has " + *problem);
            continue;
        }
        try {
            // From here on `colour` may be the converted copy, and it is this frame that supplies
            // the metadata and goes out in the RGBDData message.
            colour = toRgb(colour);
        } catch (const std::exception& e) {
            reject(e.what());
            continue;
        }
        // Checked after conversion because a frame that was RGB888i from the start keeps its own
        // stride and payload, which nothing has verified yet.
        if (auto problem = rowsProblem(*colour, std::uint64_t{w} * 3)) {
            reject("color frame has " + *problem);
            continue;
        }
        if (rejecting) log.info("RGBD: valid groups again");
        rejecting = false;

        auto cloud = std::make_shared<PointCloudData>();
        cloud->setBufferMetadataFrom(colour.get());
        cloud->setInstanceNum(colour->getInstanceNum());
        cloud->setSize(w, h);
        if (!impl->intrinsicsSet) throw std::runtime_error("Intrinsics not set");
        // The planes only borrow the payloads; the shared pointers `depth` and `colour` keep them
        // alive until the computation has returned.
        const RGBDPlane depthRows{depth->getData().data(), depth->getStride()};
        const RGBDPlane colourRows{colour->getData().data(), colour->getStride()};
        // Allocates on the first valid group only, as pointCount no longer changes once
        // initialised.
        points.resize(impl->pointCount);
        switch (impl->computeMode) {
            case Impl::CPU:
                impl->calcPointsChunk(depthRows, colourRows, points, 0, h);
                break;
            case Impl::CPU_MT:
                impl->computePointCloudCPUMT(depthRows, colourRows, points);
                break;
            default:
                throw std::runtime_error("Kompute not enabled in this build");
        }
        setValidBounds(*cloud, points);
        cloud->setPointsRGB(points);

        auto event = outputBlockEvent();
        // Each output is tested again, since the check at the top of the loop passes when just one
        // of them has a consumer.
        if (consumed(pcl)) pcl.send(cloud);
        if (consumed(rgbd)) {
            auto message = std::make_shared<RGBDData>();
            message->setBufferMetadataFrom(colour.get());
            message->setDepthFrame(depth);
            message->setRGBFrame(colour);
            rgbd.send(message);
        }
    }
}

}  // namespace tavk::node
