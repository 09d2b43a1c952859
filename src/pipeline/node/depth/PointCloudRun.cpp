// The PointCloud node's run loop: stream collection, initialisation, coordinate systems,
// computation of every stream and the merged output cloud.
#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <thread>
#include <tuple>

#include "pipeline/node/depth/PointCloudStreams.hpp"
#include "tavk/beta/MultiDeviceCalibrationHandler.hpp"
#include "tavk/common/EepromData.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PointCloudConfig.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/utility/Matrix.hpp"

namespace tavk::node {

namespace pointcloud {
// Maps a group key to a stream name: "depth" gives the empty name, "depth/left" gives "left", and
// a key such as "depthmap" or "color" gives no value, so collectStreams passes over it.
std::optional<std::string> depthStreamName(const std::string& key) {
    if (key == "depth") return std::string();
    // A length above 6 demands at least one character after the slash. A bare "depth/" is
    // therefore refused instead of yielding the empty name that belongs to plain "depth".
    if (key.size() > 6 && key.compare(0, 5, "depth") == 0 && key[5] == '/') return key.substr(6);
    return std::nullopt;
}
}  // namespace pointcloud

namespace {

using Matrix4 = Extrinsics::Matrix4;
using State = PointCloud::State;
using Impl = PointCloud::Impl;

constexpr Matrix4 IDENTITY{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Takes the upper-left 4x4 part, so larger inputs pass and their extra rows or columns are
// dropped. The row count is tested first, because the any_of over four rows would run past the end
// of a shorter matrix.
Matrix4 toMatrix4(const std::vector<std::vector<float>>& m) {
    if (m.size() < 4 || std::any_of(m.begin(), m.begin() + 4, [](const auto& r) { return r.size() < 4; }))
        throw std::runtime_error("Transformation matrix must be 4x4");
    Matrix4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[r][c] = m[r][c];
    return out;
}

std::vector<std::vector<float>> toRows(const Matrix4& m) {
    std::vector<std::vector<float>> out;
    for (const auto& r : m) out.emplace_back(r.begin(), r.end());
    return out;
}

// Compares with a tolerance of 1e-6 per element, so rounding noise left by earlier matrix products
// still counts as identity and spares the points a needless multiplication.
bool isIdentity(const Matrix4& m) {
    return matrix::isIdentity4x4(toRows(m), 1e-6f);
}

void logMatrix(spdlog::logger& log, const char* title, const Matrix4& m) {
    log.debug("{}:", title);
    for (const auto& r : m) log.debug("  [{:8.4f}, {:8.4f}, {:8.4f}, {:8.4f}]", r[0], r[1], r[2], r[3]);
}

std::string coordinateSystemText(const Extrinsics& e) {
    return "device '" + e.toDeviceId + "' socket " + toString(e.toCameraSocket);
}

}  // namespace

// What the per-group work needs besides the stream state.
struct PointCloudProcessor::Context {
    // The first three members are references, so the state, the logger and the properties must
    // outlive the processor. The config is a copy, which process() replaces whenever a new one
    // arrives.
    State& st;
    spdlog::logger& log;
    const PointCloudProperties& props;
    PointCloudSurroundings env;
    PointCloudConfig config;
    // The highest calibration id acted on so far. start() takes the baseline and process() moves
    // it only upwards.
    std::uint32_t lastCalibrationId = 0;
};

namespace {

using Context = PointCloudProcessor::Context;

// Chooses the back-end for one Impl. A GPU that cannot be set up is not fatal: the failure is
// logged and the CPU is used, so the callers need no handling of their own.
void applyComputeSettings(Context& c, Impl& impl) {
    // The shared_ptr has a deleter that does nothing, because the logger is only borrowed here.
    // Dropping the last copy must not destroy it, and in return the logger has to stay alive for
    // as long as the Impl may log.
    impl.setLogger(std::shared_ptr<spdlog::logger>(&c.log, [](spdlog::logger*) {}));
    switch (c.props.computeMethod) {
        case PointCloudProperties::ComputeMethod::CPU_MT:
            // A configured thread count of 0 is raised to 1, so the multi-thread back-end is never
            // asked to run without a worker.
            impl.useCPUMT(std::max<std::uint32_t>(c.props.numThreads, 1));
            break;
        case PointCloudProperties::ComputeMethod::GPU:
            try {
                // Both the factory and useGPU may throw into the handler below. The info line
                // comes after them, so it appears only once the GPU has been accepted.
                impl.useGPU(c.props.gpuDevice, c.env.makeGpu ? c.env.makeGpu(c.props.gpuDevice) : nullptr);
                c.log.info("PointCloud: computing on GPU device {}", c.props.gpuDevice);
            } catch (const std::exception& e) {
                c.log.warn("PointCloud: GPU compute requested but not available ({}) -- falling back to CPU", e.what());
                impl.useCPU();
            }
            break;
        default:
            impl.useCPU();
    }
}

// Finds the stream or creates it on first use. A named stream gets its own Impl, with the compute
// settings applied at once because start() has already run by then. The unnamed stream is created
// without one.
State::DepthStream& getDepthStream(Context& c, const std::string& name) {
    auto it = c.st.streams.find(name);
    if (it != c.st.streams.end()) return it->second;
    auto& stream = c.st.streams[name];
    if (!name.empty()) {
        stream.impl = std::make_unique<Impl>();
        applyComputeSettings(c, *stream.impl);
    }
    return stream;
}

// Takes the calibrations given since the last group; true when there were any.
bool takePendingCalibrations(State& st) {
    // The lock is held for the whole transfer, so a calibration handed in meanwhile lands either
    // in this batch or in the next one and cannot be lost by the clear().
    std::lock_guard<std::mutex> lock(st.pendingMutex);
    if (st.pendingCalibrations.empty()) return false;
    // A later calibration for the same device id replaces the earlier one, both here and in the
    // lookups made by calibrationOf.
    for (auto& [id, calibration] : st.pendingCalibrations) st.calibrations.insert_or_assign(id, std::move(calibration));
    st.pendingCalibrations.clear();
    return true;
}

// A calibration set explicitly for the id wins over what the surroundings would look up, which
// lets offline streams work without a connected device.
CalibrationHandler calibrationOf(Context& c, const std::string& id) {
    if (auto it = c.st.calibrations.find(id); it != c.st.calibrations.end()) return it->second;
    return c.env.calibration(id);
}

}  // namespace

// Looks for the id on the node's own device first, then among the pipeline's devices. An empty id
// means the node's own device, or the pipeline's calibration data when the node has none.
CalibrationHandler PointCloudSurroundings::calibrationOfNode(PointCloud& node, const std::string& id) {
    const auto device = node.getDevice();
    if (!id.empty()) {
        if (device && device->getDeviceId() == id) return device->getCalibration();
        for (const auto& d : node.getParentPipeline().getDevices())
            if (d && d->getDeviceId() == id) return d->getCalibration();
        // An unknown id is an error only when the node has a device, since using that device's
        // calibration would silently place the cloud wrongly. Without a device, the pipeline's
        // calibration data is used instead.
        if (device)
            throw std::runtime_error("PointCloud: device '" + id +
                                     "' is not part of the pipeline. Its calibration is required to transform the "
                                     "cloud to a camera or housing coordinate system of that device (set it "
                                     "explicitly with setDeviceCalibration for offline streams).");
    }
    if (device) return device->getCalibration();
    return node.getParentPipeline().getCalibrationData();
}

namespace {

// The transform from camera `s` of device R to the origin camera of device D's calibration, through
// the pipeline's multi-device calibration; also the socket of D it lands on.
std::pair<Matrix4, CameraBoardSocket> refToTargetDevice(Context& c, const std::string& R, CameraBoardSocket s,
                                                        const std::string& D, LengthUnit unit) {
    const auto edges = c.env.multiDeviceCalibration ? c.env.multiDeviceCalibration() : std::nullopt;
    if (!edges)
        throw std::runtime_error("PointCloud: the target coordinate system lives on device '" + D +
                                 "' while the depth frame is expressed relative to device '" + R +
                                 "'. Transforming between devices requires a multi-device calibration on the pipeline "
                                 "(Pipeline::setMultiDeviceCalibration) that connects both devices.");
    const beta::MultiDeviceCalibrationHandler rig(*edges);
    // Each device takes part in the rig through one socket. That socket may differ from the camera
    // the depth refers to, which is why a step inside device R may be needed below.
    const auto sR = rig.getDeviceSocket(R);
    const auto sD = rig.getDeviceSocket(D);
    if (!sR || !sD)
        throw std::runtime_error("PointCloud: device '" + (sR ? D : R) +
                                 "' is not part of the multi-device calibration of the pipeline, so the point cloud "
                                 "cannot be transformed from device '" +
                                 R + "' to device '" + D + "'.");
    const auto A = rig.getExtrinsicsToOrigin(R, *sR);
    const auto B = rig.getExtrinsicsToOrigin(D, *sD);
    // The two transforms can be chained only if they end at the same origin, so both the device
    // and the socket of that origin are compared. Different origins mean that the devices sit in
    // separate groups.
    if (!A || !B || A->toDeviceId != B->toDeviceId || A->toCameraSocket != B->toCameraSocket)
        throw std::runtime_error("PointCloud: devices '" + R + "' and '" + D +
                                 "' are not connected by the multi-device calibration of the pipeline, so the point "
                                 "cloud cannot be transformed between them.");
    // Stays the identity when the depth already refers to the rig's socket of R; otherwise it
    // carries points from camera s to that socket.
    Matrix4 cam = IDENTITY;
    if (s != *sR) cam = toMatrix4(calibrationOf(c, R).getCameraExtrinsics(s, *sR, false, unit));
    const Matrix4 toOriginA = A->getTransformationMatrix(false, unit);
    const Matrix4 fromOriginB = matrix::invertSe3Matrix4x4(B->getTransformationMatrix(false, unit));
    // Read from right to left: camera s to the rig socket of R, on to the shared origin, then back
    // out to the rig socket of D. With pure shifts along x of 10, 100 and 30 (D to origin), a
    // point at 0 ends at 10 + 100 - 30 = 80.
    return {matrix::matMul(fromOriginB, matrix::matMul(toOriginA, cam)), *sD};
}

// Builds the matrix for the points of one stream as a chain: T brings them from the frame to its
// reference camera, M crosses to another device if needed, and the last factor reaches the target.
// It also records the target, which process() compares between streams before merging. Throws if
// the frame names no specific socket or a calibration is missing.
void setCoordinateTransformation(Context& c, State::DepthStream& stream, Impl& impl, const ImgFrame& frame) {
    const Extrinsics e = frame.getTransformation().getExtrinsics();
    if (e.toCameraSocket == CameraBoardSocket::AUTO)
        throw std::runtime_error(
            "PointCloud: depth frame extrinsics toCameraSocket is AUTO. Ensure the depth frame has valid extrinsics "
            "with a specific camera socket set.");
    // Every translation below is requested in this unit so that it matches the points.
    // initializeStream must therefore have called setLengthUnit before this method.
    const LengthUnit unit = impl.lengthUnit;
    const auto& cfg = c.config;
    const Matrix4 T = e.getTransformationMatrix(cfg.useSpecTranslation, unit);
    logMatrix(c.log, "T_frame_to_ref", T);
    std::string refId = e.toDeviceId;
    // A frame that names no device is taken to come from the node's own one. If there is no device
    // either, the id stays empty, and calibrationOf is then asked for the empty id.
    if (refId.empty() && c.env.deviceId) refId = c.env.deviceId();
    // With no target device configured, the target equals the reference device, and the
    // multi-device calibration is not needed.
    const std::string targetId = cfg.targetDeviceId.empty() ? refId : cfg.targetDeviceId;
    const auto kind = cfg.coordSystemType;
    using Kind = PointCloudConfig::CoordinateSystemType;
    CameraBoardSocket s = e.toCameraSocket;
    Matrix4 M = IDENTITY;
    // Only the camera and housing targets cross devices; a custom matrix is applied in the
    // reference camera's system. After the crossing, s names a socket of the target device, so the
    // lookups below must use s and not the frame's own socket.
    if ((kind == Kind::CAMERA_SOCKET || kind == Kind::HOUSING) && targetId != refId) {
        std::tie(M, s) = refToTargetDevice(c, refId, s, targetId, unit);
        logMatrix(c.log, "T_ref_to_target_device_origin", M);
    }

    std::optional<Matrix4> pointMatrix;
    std::optional<Extrinsics> result;
    Extrinsics target = e;
    if (kind == Kind::CAMERA_SOCKET) {
        c.log.info("Using CAMERA_SOCKET transformation to {} of device '{}', via ref camera {} of device '{}'",
                   toString(cfg.targetCameraSocket), targetId, toString(e.toCameraSocket), refId);
        // The calibration of the target device supplies the last step, from s to the wanted
        // socket. M stands on the right because it has to act on the points first.
        const Matrix4 CM =
            matrix::matMul(toMatrix4(calibrationOf(c, targetId)
                                         .getCameraExtrinsics(s, cfg.targetCameraSocket, cfg.useSpecTranslation, unit)),
                           M);
        pointMatrix = matrix::matMul(CM, T);
        result = Extrinsics(CM, cfg.targetCameraSocket, unit);
        target.toCameraSocket = cfg.targetCameraSocket;
        target.toDeviceId = targetId;
    } else if (kind == Kind::HOUSING) {
        c.log.info("Using HOUSING transformation to housing {} of device '{}', via ref camera {} of device '{}'",
                   toString(cfg.targetHousingCS), targetId, toString(e.toCameraSocket), refId);
        const Matrix4 HM = matrix::matMul(
            toMatrix4(calibrationOf(c, targetId).getHousingCalibration(s, cfg.targetHousingCS, true, unit)), M);
        pointMatrix = matrix::matMul(HM, T);
        // A housing is not a camera, so AUTO stands in the socket field here and in the recorded
        // target.
        result = Extrinsics(HM, CameraBoardSocket::AUTO, unit);
        target.toCameraSocket = CameraBoardSocket::AUTO;
        target.toDeviceId = targetId;
    } else {
        const Matrix4& U = cfg.transformationMatrix;
        // Three outcomes: a real custom matrix is applied after the frame's extrinsics; without
        // one, non-trivial frame extrinsics are applied alone; if both are identity, pointMatrix
        // stays empty and the points are left as computed.
        if (!isIdentity(U)) {
            c.log.info("Applying custom transform composed with frame extrinsics");
            // T acts first, then U. If T shifts x by 5 and U doubles it, x = 1 becomes (1 + 5) * 2
            // = 12, whereas the reverse order would give 7.
            pointMatrix = matrix::matMul(U, T);
            result = Extrinsics(U, e.toCameraSocket, unit);
        } else if (isIdentity(T)) {
            c.log.debug("No coordinate system transformation applied (identity)");
        } else {
            c.log.info("Applying frame extrinsics (T_frame_to_ref)");
            pointMatrix = T;
        }
    }
    if (result) result->toDeviceId = cfg.targetDeviceId.empty() ? e.toDeviceId : cfg.targetDeviceId;
    // Written even when empty, so that a result from an earlier configuration does not linger.
    // process() reads both values when it labels the output.
    stream.resultExtrinsics = result;
    stream.targetCoordinateSystem = target;
    // The Impl lives on across reinitialisations, so the case without a matrix must clear the old
    // one explicitly, or the previous transform would still be applied.
    if (pointMatrix)
        impl.setExtrinsics(toRows(*pointMatrix));
    else
        impl.clearExtrinsics();
}

// Prepares a stream from the geometry of one frame. It runs again after a new config, a new
// calibration or a changed frame transformation, and may throw from any step.
void initializeStream(Context& c, State::DepthStream& stream, const ImgFrame& frame) {
    c.log.debug("PointCloud::initialize() called");
    Impl& impl = c.st.implOf(stream);
    impl.setLogger(std::shared_ptr<spdlog::logger>(&c.log, [](spdlog::logger*) {}));
    impl.setLengthUnit(c.config.lengthUnit);
    const auto K = frame.getTransformation().getIntrinsicMatrix();
    // The matrix is indexed by row, then column: the focal lengths are on the diagonal and the
    // principal point is in the third column.
    const float fx = K[0][0], fy = K[1][1], cx = K[0][2], cy = K[1][2];
    c.log.debug("Setting intrinsics: fx={}, fy={}, cx={}, cy={}, size={}x{}", fx, fy, cx, cy, frame.getWidth(),
                frame.getHeight());
    impl.setIntrinsics(fx, fy, cx, cy, frame.getWidth(), frame.getHeight());
    impl.setDistortion(frame.getTransformation().getDistortionModel(),
                       frame.getTransformation().getDistortionCoefficients());
    setCoordinateTransformation(c, stream, impl, frame);
    // Set last on purpose: if any step above throws, the flag stays false and the next group tries
    // again.
    stream.initialized = true;
    c.log.info("PointCloud::initialize() completed");
}

// True for the first frame of a stream and for each change after it. The new transformation is
// stored at once, even if the setup that follows fails; the retry then rests on the initialized
// flag, not on this test.
bool transformationChanged(Context& c, State::DepthStream& stream, const ImgFrame& frame) {
    if (stream.lastTransformation && stream.lastTransformation->isEqualTransformation(frame.getTransformation()))
        return false;
    c.log.debug("Frame transformation changed, reinitializing...");
    stream.lastTransformation = frame.getTransformation();
    return true;
}

bool isValidDepthFrame(Context& c, const ImgFrame& f) {
    // Two bytes per pixel, so 640x400 must hold exactly 512000 bytes. The widening cast comes
    // before the products, which keeps large sizes from wrapping in 32 bits. The compute methods
    // rely on this check and expect exactly this many bytes.
    const std::uint64_t expected = static_cast<std::uint64_t>(f.getWidth()) * f.getHeight() * 2;
    const auto size = f.getData().size();
    if (f.getType() == ImgFrame::Type::RAW16 && size == expected) return true;
    c.log.warn(
        "PointCloud: unexpected depth frame (type={}, size={}, expected {} bytes for {}x{} RAW16) -- skipping "
        "frame",
        static_cast<int>(f.getType()), size, expected, f.getWidth(), f.getHeight());
    return false;
}

// Decides whether a colour frame can be paired with the depth pixel by pixel. A refusal costs only
// the colour: the depth is still processed.
bool canColorize(Context& c, const ImgFrame& d, const ImgFrame& col) {
    if (col.getWidth() != d.getWidth() || col.getHeight() != d.getHeight()) {
        c.log.warn("PointCloud: color frame size ({}x{}) does not match depth ({}x{}) -- skipping colorization",
                   col.getWidth(), col.getHeight(), d.getWidth(), d.getHeight());
        return false;
    }
    if (col.getType() != ImgFrame::Type::RGB888i) {
        c.log.warn("PointCloud: color frame type ({}) is not RGB888i -- skipping colorization",
                   static_cast<int>(col.getType()));
        return false;
    }
    // The colour is read as packed rows; a padded or short payload would be read out of bounds.
    const std::uint64_t expected = static_cast<std::uint64_t>(col.getWidth()) * col.getHeight() * 3;
    // For 640x400 this asks for at least 768000 bytes and a stride of exactly 1920. Surplus bytes
    // at the end do no harm, but a different stride would shift each row after the first.
    if (col.getData().size() < expected || col.getStride() != col.getWidth() * 3) {
        c.log.warn(
            "PointCloud: color frame holds {} bytes with stride {}, expected {} packed bytes for {}x{} "
            "RGB888i -- skipping colorization",
            col.getData().size(), col.getStride(), expected, col.getWidth(), col.getHeight());
        return false;
    }
    return true;
}

// Gathers the depth frames of a group and then pairs each with its colour frame. An entry under a
// depth key that is not an image voids the whole group, so a merged cloud is not built from only
// part of its streams.
std::vector<State::StreamFrames> collectStreams(Context& c, MessageGroup& group) {
    std::vector<State::StreamFrames> frames;
    // Because of this order, "depth" comes before "depth/left", and the streams keep the same
    // places from group to group. The first one matters: it supplies the instance number and the
    // reference for the merged output.
    for (auto& [key, msg] : group) {  // the group's map is ordered by key
        auto name = pointcloud::depthStreamName(key);
        if (!name) continue;
        auto frame = std::dynamic_pointer_cast<ImgFrame>(msg);
        if (!frame) {
            c.log.warn("PointCloud: failed to extract depth frame '{}' from MessageGroup -- skipping", key);
            return {};
        }
        frames.push_back({*name, frame, nullptr});
    }
    for (auto& f : frames) {
        const auto key = PointCloud::getColorInputKey(f.name);
        // The colour stays null when the key is absent or the message is not an image; process()
        // then counts the stream as having no usable colour.
        for (auto& [k, msg] : group)
            if (k == key) f.color = std::dynamic_pointer_cast<ImgFrame>(msg);
    }
    return frames;
}

void computeOne(Impl& impl, const ImgFrame& d, bool organized, std::vector<Point3f>& out) {
    // A null result means that the GPU did not deliver this frame, and the CPU path below takes
    // over. A non-null one covers pixelCount points and is copied out without a further
    // applyTransformation.
    if (const Point3f* gpu = impl.computeDenseOnGpu(d.getData(), d.data)) {
        Impl::gatherPoints(gpu, impl.pixelCount, organized, out);
        return;
    }
    impl.computePointCloudDense(d.getData(), out);
    // Empty pixels are removed before the transform, so the matrix is applied only to the points
    // that remain. An organized cloud keeps them all, since the position in the list encodes the
    // pixel.
    if (!organized) Impl::compactValidPoints(out);
    impl.applyTransformation(out);
}

void computeOne(Context& c, Impl& impl, const ImgFrame& d, const ImgFrame& col, bool organized,
                std::vector<Point3fRGBA>& out) {
    // Mismatched geometry only raises warnings. The colours are still taken from the same pixel
    // index, so the cloud keeps its shape and at worst carries shifted colours.
    if (!d.getTransformation().getExtrinsics().isEqualExtrinsics(col.getTransformation().getExtrinsics(), 1e-6f))
        c.log.warn("PointCloud: depth and color extrinsics differ -- colorization may be misaligned");
    if (!d.getTransformation().isAlignedTo(col.getTransformation()))
        c.log.warn(
            "PointCloud: depth and color transformations are not aligned (intrinsics/distortion differ) -- "
            "colorization may be misaligned");
    if (const Point3fRGBA* gpu = impl.computeDenseColoredOnGpu(d.getData(), d.data, col.getData(), col.data)) {
        Impl::gatherPoints(gpu, impl.pixelCount, organized, out);
        return;
    }
    impl.computePointCloudDenseColored(d.getData(), col.getData(), out);
    if (!organized) Impl::compactValidPoints(out);
    impl.applyTransformation(out);
}

template <class P>
std::vector<P>& listOf(State::DepthStream& s) {
    if constexpr (std::is_same_v<P, Point3f>)
        return s.points;
    else
        return s.coloredPoints;
}

// Computes each stream into its own buffer and then joins the buffers into one byte block in the
// order of the frames. P selects plain or coloured records for all streams together and must be
// the coloured type only if every frame has a usable colour, as that pointer is dereferenced
// unchecked.
template <class P>
std::uint64_t computeStreams(Context& c, const std::vector<State::StreamFrames>& frames, bool organized,
                             PointCloudData& cloud) {
    std::vector<State::DepthStream*> streams;
    // process() has already created every one of these streams, so the calls only look them up,
    // and no entry is added while the pointers are being collected.
    for (const auto& f : frames) streams.push_back(&getDepthStream(c, f.name));
    auto work = [&](std::size_t i) {
        auto& s = *streams[i];
        if constexpr (std::is_same_v<P, Point3f>)
            computeOne(c.st.implOf(s), *frames[i].depth, organized, s.points);
        else
            computeOne(c, c.st.implOf(s), *frames[i].depth, *frames[i].color, organized, s.coloredPoints);
    };
    // Streams run side by side only if there are at least two and none uses the GPU; a single GPU
    // stream makes the whole group run in sequence.
    const bool parallel = streams.size() >= 2 && std::none_of(streams.begin(), streams.end(), [&](auto* s) {
                              return c.st.implOf(*s).backend == Impl::GPU;
                          });
    if (parallel) {
        std::vector<std::future<void>> tasks;
        // Starts at 1 because the calling thread computes stream 0 itself: three streams need two
        // extra tasks.
        for (std::size_t i = 1; i < streams.size(); ++i) tasks.push_back(std::async(std::launch::async, work, i));
        std::exception_ptr first;
        try {
            work(0);
        } catch (...) {
            // The failure is kept rather than thrown on the spot, since the tasks still reach the
            // local lists through references. joinAll waits for them and then passes it on.
            first = std::current_exception();
        }
        joinAll(tasks, first);
    } else {
        for (std::size_t i = 0; i < streams.size(); ++i) work(i);
    }
    std::uint64_t total = 0;
    for (auto* s : streams) total += listOf<P>(*s).size();
    std::vector<std::uint8_t> bytes(total * sizeof(P));
    std::size_t offset = 0;
    // The buffers lie back to back. With 1000 and 500 points, the second stream starts at byte
    // 1000 * sizeof(P).
    for (auto* s : streams) {
        const auto& list = listOf<P>(*s);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!list.empty()) std::memcpy(bytes.data() + offset, list.data(), list.size() * sizeof(P));
        offset += list.size() * sizeof(P);
    }
    cloud.setData(std::move(bytes));
    cloud.setColor(!std::is_same_v<P, Point3f>);
    return total;
}

// Bounds of the valid points only: an organized cloud keeps its empty pixels at the origin,
// and those must not pull the box to it.
void updateValidBounds(PointCloudData& cloud) {
    const auto bytes = cloud.getData();
    // The record size follows the colour flag, so this must run after computeStreams has set both
    // the data and that flag.
    const std::size_t record = cloud.isColor() ? sizeof(Point3fRGBA) : sizeof(Point3f);
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    // lowest() is the most negative float. min() would be the smallest positive one and would
    // spoil the maximum for clouds with only negative coordinates.
    float hi[3] = {std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                   std::numeric_limits<float>::lowest()};
    bool any = false;
    for (std::size_t off = 0; off + record <= bytes.size(); off += record) {
        float p[3];
        // Both record types begin with the three position floats. Copying them out avoids reading
        // floats through a byte pointer that may not be aligned for them.
        std::memcpy(p, bytes.data() + off, sizeof(p));
        // Written as a negation so that a NaN depth is skipped as well, because every comparison
        // with NaN is false.
        if (!(p[2] > 0)) continue;
        any = true;
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
    // Without a valid point the limits would still hold the extreme start values, so the box
    // collapses to zero instead.
    if (!any) std::fill(lo, lo + 3, 0.0f), std::fill(hi, hi + 3, 0.0f);
    cloud.setMinX(lo[0]).setMinY(lo[1]).setMinZ(lo[2]).setMaxX(hi[0]).setMaxY(hi[1]).setMaxZ(hi[2]);
}

std::uint32_t calibrationIdOf(PointCloud& node) {
    if (auto device = node.getDevice()) return device->getProperties().eepromId;
    return node.getParentPipeline().getEepromId();
}

}  // namespace

PointCloudProcessor::PointCloudProcessor(State& state, spdlog::logger& log, const PointCloudProperties& props,
                                         const PointCloudConfig& config, PointCloudSurroundings env)
    : c(std::make_unique<Context>(Context{state, log, props, std::move(env), config, 0})) {}

PointCloudProcessor::~PointCloudProcessor() = default;

// Must run before the first process(). It also reapplies the settings to named streams already
// present in the state, as getDepthStream does so only for those it creates.
void PointCloudProcessor::start() {
    applyComputeSettings(*c, c->st.defaultImpl);
    for (auto& [name, stream] : c->st.streams)
        if (stream.impl) applyComputeSettings(*c, *stream.impl);
    // Takes the current id as the baseline, so the first group does not mistake an existing
    // calibration for a new one.
    c->lastCalibrationId = c->env.calibrationId ? c->env.calibrationId() : 0;
}

// Turns one synced group into one cloud. Null means that the group was dropped, and depthFrames is
// then left empty, so the caller passes on depth only for groups that gave a cloud.
std::shared_ptr<PointCloudData> PointCloudProcessor::process(
    MessageGroup& group, const std::function<std::shared_ptr<PointCloudConfig>()>& pendingConfig,
    std::vector<std::shared_ptr<ImgFrame>>& depthFrames) {
    auto& st = c->st;
    auto& log = c->log;
    depthFrames.clear();
    auto frames = collectStreams(*c, group);
    if (frames.empty()) {
        log.warn("PointCloud: no depth frame in MessageGroup -- skipping");
        return nullptr;
    }
    // The config is polled only after the group has proved to hold depth, so an unusable group
    // does not consume it. Every stream is then set up anew, as the unit and the target may have
    // changed.
    if (auto received = pendingConfig ? pendingConfig() : nullptr) {
        c->config = *received;
        for (auto& [name, stream] : st.streams) stream.initialized = false;
    }
    if (takePendingCalibrations(st)) {
        for (auto& [name, stream] : st.streams) stream.initialized = false;
    }
    afterInputs = std::chrono::steady_clock::now();
    const bool organized = c->config.organized;
    const std::uint32_t id = c->env.calibrationId ? c->env.calibrationId() : 0;
    // Only a rising id counts: going from 3 to 4 sets up all streams again, while a drop back to 3
    // changes nothing.
    if (id > c->lastCalibrationId) {
        log.debug("Calibration data changed (ID: {} -> {}), reinitializing...", c->lastCalibrationId, id);
        for (auto& [name, stream] : st.streams) stream.initialized = false;
        c->lastCalibrationId = id;
    }
    bool drop = false;
    // The first stream that fails ends the loop and drops the whole group. Streams after it are
    // not examined, so their changes are noticed with a later group.
    for (const auto& f : frames) {
        auto& stream = getDepthStream(*c, f.name);
        if (transformationChanged(*c, stream, *f.depth)) stream.initialized = false;
        if (!stream.initialized) {
            try {
                initializeStream(*c, stream, *f.depth);
                // The flag limits the error to one line per run of failures; the first setup that
                // succeeds afterwards reports the recovery and rearms it.
                if (st.initFailureLogged) {
                    log.info("PointCloud: depth stream '{}' initialized", f.name);
                    st.initFailureLogged = false;
                }
            } catch (const std::exception& e) {
                if (!st.initFailureLogged)
                    log.error(
                        "PointCloud: cannot initialize depth stream '{}': {} -- dropping synced groups "
                        "until it succeeds",
                        f.name, e.what());
                st.initFailureLogged = true;
                drop = true;
                break;
            }
        }
        if (!isValidDepthFrame(*c, *f.depth)) {
            drop = true;
            break;
        }
        // The stream was set up for another size: its ray cache would not cover this frame.
        const Impl& impl = st.implOf(stream);
        // Catches a frame whose size changed although its transformation still compares equal.
        // Clearing the flag makes the next group set the stream up for the new size.
        if (impl.width != f.depth->getWidth() || impl.height != f.depth->getHeight()) {
            log.warn("PointCloud: depth frame size {}x{} differs from the stream's {}x{} -- skipping frame",
                     f.depth->getWidth(), f.depth->getHeight(), impl.width, impl.height);
            stream.initialized = false;
            drop = true;
            break;
        }
    }
    if (drop) return nullptr;

    if (frames.size() > 1) {
        const auto& first = st.streams[frames[0].name].targetCoordinateSystem;
        bool agree = true;
        for (std::size_t i = 1; i < frames.size() && agree; ++i) {
            const auto& other = st.streams[frames[i].name].targetCoordinateSystem;
            // Comparing each stream with the first is enough to find a disagreement. Points given
            // in different systems cannot share one cloud, so the group is dropped, with one
            // warning until the streams agree again.
            if (first.hasCompatibleCoordinateSystem(other)) continue;
            agree = false;
            if (!st.targetMismatchWarned)
                log.warn(
                    "PointCloud: depth stream '{}' is expressed relative to {} while depth stream '{}' is "
                    "expressed relative to {}. The streams cannot be merged until they share a target "
                    "coordinate system (set a multi-device calibration on the pipeline for depth from "
                    "several devices, or select the target device explicitly with "
                    "setTargetCoordinateSystem(deviceId, ...)) -- dropping synced groups",
                    frames[0].name, coordinateSystemText(first), frames[i].name, coordinateSystemText(other));
            st.targetMismatchWarned = true;
        }
        if (!agree) return nullptr;
        if (st.targetMismatchWarned) {
            log.info("PointCloud: depth streams share the target coordinate system {} again",
                     coordinateSystemText(first));
            st.targetMismatchWarned = false;
        }
    }

    std::size_t usable = 0;
    for (const auto& f : frames)
        if (f.color && canColorize(*c, *f.depth, *f.color)) ++usable;
    // Colour is all or nothing, because the merged buffer holds a single record type. With two
    // streams and one usable colour frame, the cloud comes out plain.
    const bool colored = usable == frames.size();
    // A group with no usable colour at all is an ordinary depth-only case and does not trigger
    // this warning.
    if (usable > 0 && !colored && !st.partialColorWarned) {
        log.warn(
            "PointCloud: not every depth stream has a usable color frame -- the merged point cloud is not "
            "colorized");
        st.partialColorWarned = true;
    }

    auto cloud = std::make_shared<PointCloudData>();
    cloud->setInstanceNum(frames[0].depth->getInstanceNum());
    const auto tc0 = std::chrono::steady_clock::now();
    const std::uint64_t count = colored ? computeStreams<Point3fRGBA>(*c, frames, organized, *cloud)
                                        : computeStreams<Point3f>(*c, frames, organized, *cloud);
    st.computeMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tc0).count();
    // After 30 groups the average is logged and both counters restart, so each figure describes
    // only the latest 30.
    if (++st.computeGroups % 30 == 0) {
        log.debug("PointCloud: compute {:.2f} ms per group on average over {} groups ({} streams, {} points, {})",
                  st.computeMs / st.computeGroups, st.computeGroups, frames.size(), count,
                  st.defaultImpl.backend == Impl::GPU ? "GPU" : "CPU");
        st.computeMs = 0;
        st.computeGroups = 0;
    }

    const auto& d0 = *frames[0].depth;
    // The fallback shape, one row of count points, fits any list, including the compacted ones
    // whose length varies from group to group.
    const auto asRow = [&] { cloud->setSize(static_cast<std::uint32_t>(count), 1); };
    if (!organized) {
        asRow();
    } else if (frames.size() == 1) {
        cloud->setSize(d0.getWidth(), d0.getHeight());
    } else if (std::all_of(frames.begin(), frames.end(),
                           [&](const auto& f) { return f.depth->getWidth() == d0.getWidth(); })) {
        // Streams of equal width are stacked vertically, which matches their back-to-back order in
        // the buffer: 640x400 and 640x480 give 640x880.
        std::uint32_t h = 0;
        for (const auto& f : frames) h += f.depth->getHeight();
        cloud->setSize(d0.getWidth(), h);
    } else {
        asRow();
        if (!st.organizedWidthWarned)
            log.warn(
                "PointCloud: organized output requested but the depth streams differ in width -- the merged "
                "cloud is stored as a single row");
        st.organizedWidthWarned = true;
    }

    auto& s0 = st.streams[frames[0].name];
    if (frames.size() == 1) {
        cloud->setBufferMetadataFrom(frames[0].depth.get());
        // A single stream keeps the frame's own transformation, intrinsics included. The
        // extrinsics are replaced only if setCoordinateTransformation produced a result.
        ImgTransformation t = d0.getTransformation();
        if (s0.resultExtrinsics) t.setExtrinsics(*s0.resultExtrinsics);
        cloud->setTransformation(t);
    } else {
        cloud->setBufferMetadataFrom(&group);
        // Several cameras share no common intrinsics, so the merged cloud starts from a fresh
        // transformation that holds just its size and, below, its extrinsics.
        ImgTransformation t(cloud->getWidth(), cloud->getHeight());
        if (s0.resultExtrinsics) {
            t.setExtrinsics(*s0.resultExtrinsics);
        } else {
            const auto e0 = d0.getTransformation().getExtrinsics();
            // Without a configured target the points already stand in the system of the first
            // stream's reference camera, so the remaining step to that camera is the identity.
            Extrinsics e(IDENTITY, e0.toCameraSocket, c->config.lengthUnit);
            e.toDeviceId = e0.toDeviceId;
            t.setExtrinsics(e);
        }
        cloud->setTransformation(t);
    }
    updateValidBounds(*cloud);

    for (const auto& f : frames) depthFrames.push_back(f.depth);
    return cloud;
}

// Supplies the processor with everything it needs from the node and the pipeline, then feeds it
// one synced group at a time. The lookups are passed as callbacks, so they see the device and
// calibration as they are at the time of each call.
void PointCloud::run() {
    auto& log = *getLogger();
    PointCloudSurroundings env;
    env.deviceId = [this] {
        auto device = getDevice();
        return device ? device->getDeviceId() : std::string();
    };
    env.calibration = [this](const std::string& id) { return PointCloudSurroundings::calibrationOfNode(*this, id); };
    env.multiDeviceCalibration = [this] { return getParentPipeline().getMultiDeviceCalibration(); };
    env.calibrationId = [this] { return calibrationIdOf(*this); };
    env.makeGpu = [this, &log](std::uint32_t index) {
        return createGpuBackend(index, std::shared_ptr<spdlog::logger>(&log, [](spdlog::logger*) {}));
    };
    PointCloudProcessor processor(*state, log, properties, *initialConfig, std::move(env));
    processor.start();
    log.info("{} running on {}.", "PointCloud", runOnHost() ? "host" : "device");

    std::vector<std::shared_ptr<ImgFrame>> depthFrames;
    while (mainLoop()) {
        // With nobody connected to the output, the inputs are left unread and nothing is computed.
        // The short sleep keeps the loop from spinning while it still notices a new connection or
        // a stop request.
        if (outputPointCloud.getQueueConnections().empty() && outputPointCloud.getConnections().empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::shared_ptr<MessageGroup> group;
        {
            // The braces limit the event to the time spent waiting for input, so computation is
            // not counted as blocking; the output block below does the same for sending.
            auto event = inputBlockEvent();
            group = inSync.get<MessageGroup>();
        }
        if (!group) continue;
        auto cloud = processor.process(
            *group, [this] { return inputConfig.tryGet<PointCloudConfig>(); }, depthFrames);
        if (!cloud) continue;
        const auto t2 = std::chrono::steady_clock::now();
        {
            auto event = outputBlockEvent();
            outputPointCloud.send(cloud);
            // The depth frames follow their cloud, in stream order, and only if someone listens. A
            // dropped group has already left the loop body, so neither output sends anything for
            // it.
            if (!passthroughDepth.getQueueConnections().empty() || !passthroughDepth.getConnections().empty())
                for (const auto& f : depthFrames) passthroughDepth.send(f);
        }
        logTiming(log, t0, processor.afterInputs, t2, std::chrono::steady_clock::now());
    }
}

}  // namespace tavk::node
