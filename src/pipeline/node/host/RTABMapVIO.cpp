/*
 * Estimates camera motion from synchronised rectified and depth frames, with IMU readings and
 * tracked features as optional extra input. The sync member pairs the frames and feeds inSync;
 * run() hands each group to syncCB(), while IMU packets enter their buffers through imuCB(). The
 * first complete group only triggers initialize(), which builds the camera model and the odometry
 * back-end; later groups are processed and may yield a pose. Application calls share the settings
 * and the back-end with the node thread under stateMutex, and the IMU buffers have a lock of their
 * own.
 */
#include "tavk/pipeline/node/host/RTABMapVIO.hpp"

#include <spdlog/async_logger.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>

#include "pipeline/node/host/FeatureRouting.hpp"
#include "slam/ImuBuffers.hpp"
#include "slam/OdometryBackend.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/IMUData.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"
#include "tavk/slam/RTABMapConversions.hpp"

namespace tavk::node {

class RTABMapVIO::Impl {
public:
    // Guards the IMU buffers only: the IMU sender waits for an insert or one interpolation.
    std::mutex imuMutex;
    // Filled by imuCB() and read by syncCB(). Both sides convert device time to seconds as a
    // double, so frame and IMU times can be compared directly.
    impl::ImuBuffers imu;

    // Serialises the application's setters and reset with the node thread's use of them.
    std::mutex stateMutex;
    OdometryStereoCameraModel model;
    // Null until initialize() has run, which is why reset() tests it. syncCB() needs no such test,
    // because it gets past its initialized check only once the back-end exists.
    std::unique_ptr<impl::OdometryBackend> odometry;
    OdometryTransform localTransform = OdometryTransform::getIdentity();
    OdometryTransform imuLocalTransform;
    std::map<std::string, std::string> params;
    float alphaScaling = -1.0f;
    bool initialized = false;
    bool useFeatures = false;
    bool featuresRouted = false;  ///< the features forwarder is in place
    // Remembers the outcome of the previous frame so that only changes are logged. If frames 7 to
    // 9 are lost and 10 succeeds, there is one warning at 7 and one info line at 10.
    bool lost = false;
    std::set<std::string> warnedKeys;
};

RTABMapVIO::RTABMapVIO()
    : inputs(sync->inputs),
      rect(inputs[rectInputName]),
      depth(inputs[depthInputName]),
      impl(std::make_unique<Impl>()) {}

RTABMapVIO::~RTABMapVIO() = default;

void RTABMapVIO::buildInternal() {
    sync->out.link(inSync);
    sync->setRunOnHost(false);
    // Default mounting: the inverse of the optical rotation, with no offset. setLocalTransform()
    // replaces this value as a whole, so a caller's transform has to include any axis change it
    // wants.
    impl->localTransform = OdometryTransform::getIdentity() * OdometryTransform::opticalRotation().inverse();
    // Single-slot queues that do not block keep senders from waiting while a frame is being
    // processed; under load groups are skipped instead of piling up.
    inSync.setBlocking(false);
    inSync.setMaxSize(1);
    imu.setBlocking(false);
    imu.setMaxSize(1);
    rect.setBlocking(false);
    rect.setMaxSize(1);
    depth.setBlocking(false);
    depth.setMaxSize(1);
    // IMU data is consumed in this callback. run() reads only inSync, so without the callback no
    // packet would reach the buffers.
    imu.addCallback(std::function<void(MessageQueue::Message)>([this](MessageQueue::Message m) { imuCB(m); }));
}

void RTABMapVIO::setParams(const std::map<std::string, std::string>& params) {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    // The parameters are read once, when initialize() creates the back-end; a call after that
    // changes the stored map but not the running odometry.
    impl->params = params;
}

void RTABMapVIO::setUseFeatures(bool useFeatures) {
    {
        // The lock ends with this block, before the routing call below. The callback given to that
        // call takes stateMutex too, and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(impl->stateMutex);
        if (impl->useFeatures == useFeatures) return;
        impl->useFeatures = useFeatures;
        // Switched on again after being off: the forwarder added the first time serves.
        if (!useFeatures || impl->featuresRouted) return;
        impl->featuresRouted = true;
    }
    // The callback reads the flag anew each time it is called, so switching features off and on
    // again needs no second route.
    detail::routeFeaturesToSync(features, inputs[featuresInputName], [this] {
        std::lock_guard<std::mutex> lock(impl->stateMutex);
        return impl->useFeatures;
    });
}

void RTABMapVIO::setLocalTransform(std::shared_ptr<TransformData> transform) {
    if (!transform) throw std::invalid_argument("RTABMapVIO::setLocalTransform: the transform is null");
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    // Call this before the first complete group arrives: the camera model and the IMU mounting are
    // derived from the value once, in initialize(), while syncCB() reads it again for every pose.
    impl->localTransform = getRTABMapTransform(transform->transform);
}

void RTABMapVIO::reset(std::shared_ptr<TransformData> transform) {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    if (!impl->odometry)
        throw std::runtime_error(
            "RTABMapVIO::reset: the odometry is created by the first complete group of rect and depth frames; reset "
            "after it");
    // A null transform is allowed here, unlike in setLocalTransform(), and restarts from the
    // identity pose.
    impl->odometry->reset(transform ? getRTABMapTransform(transform->transform) : OdometryTransform::getIdentity());
}

void RTABMapVIO::setAlphaScaling(float alpha) {
    std::lock_guard<std::mutex> lock(impl->stateMutex);
    impl->alphaScaling = alpha;
}

void RTABMapVIO::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), "host");
    // This back-end is a temporary made with empty parameters just to log its name. The one that
    // does the work is created in initialize().
    logger->info("RTABMapVIO odometry back-end: {}", impl::createOdometryBackend({})->name());
    while (mainLoop()) {
        std::shared_ptr<ADatatype> message;
        {
            // The event object is destroyed before syncCB() runs, so the time spent on odometry
            // does not count towards the wait for input.
            auto event = inputBlockEvent();
            message = inSync.get();
        }
        if (message) syncCB(message);
    }
}

void RTABMapVIO::initialize(Pipeline& pipeline, int instanceNum, int width, int height) {
    const auto device = pipeline.getDefaultDevice();
    if (!device)
        throw std::runtime_error("RTABMapVIO needs the pipeline's default device to read the calibration from");
    const auto calibration = device->getCalibration();
    // The frame's instance number is taken as the board socket, so the calibration looked up
    // belongs to the camera that produced the rectified image.
    const auto socket = static_cast<CameraBoardSocket>(instanceNum);

    std::lock_guard<std::mutex> lock(impl->stateMutex);
    impl->model = getRTABMapCameraModel(socket, width, height, impl->localTransform, impl->alphaScaling, calibration,
                                        CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
    const auto extrinsics = calibration.getImuToCameraExtrinsics(socket, true, LengthUnit::METER);
    OdometryTransform imuLocal;
    // Copies the rotation and the translation in metres, the upper three rows of the matrix. Using
    // at() makes a matrix that is too small throw instead of being read out of bounds.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) imuLocal(r, c) = extrinsics.at(r).at(c);
    // Chains IMU to camera with camera to base, so the back-end receives the IMU mounting in the
    // same base frame as the camera model.
    impl->imuLocalTransform = impl->localTransform * imuLocal;

    const auto& known = impl::odometryParameters();
    // Unknown keys are only reported. The full map, including them, is still passed to
    // createOdometryBackend().
    for (const auto& [key, value] : impl->params) {
        bool honoured = false;
        for (const auto& p : known) honoured = honoured || key == p.key;
        if (!honoured && impl->warnedKeys.insert(key).second)
            getLogger()->warn("RTABMapVIO: unknown odometry parameter \"{}\" is ignored", key);
    }
    impl->odometry.reset();
    impl->odometry = impl::createOdometryBackend(impl->params);
    // Set last, so that a true flag implies a finished model and back-end.
    impl->initialized = true;
    getLogger()->info("RTABMapVIO initialised: socket {}, {}x{}, fx {:.2f} fy {:.2f} cx {:.2f} cy {:.2f}, back-end {}",
                      instanceNum, width, height, impl->model.left.fx, impl->model.left.fy, impl->model.left.cx,
                      impl->model.left.cy, impl->odometry->name());
}

void RTABMapVIO::syncCB(const std::shared_ptr<ADatatype>& data) {
    const auto group = std::dynamic_pointer_cast<MessageGroup>(data);
    if (!group) return;
    const auto rectFrame = std::dynamic_pointer_cast<ImgFrame>((*group)[rectInputName]);
    const auto depthFrame = std::dynamic_pointer_cast<ImgFrame>((*group)[depthInputName]);
    bool useFeatures = false;
    {
        std::lock_guard<std::mutex> lock(impl->stateMutex);
        useFeatures = impl->useFeatures;
    }
    std::shared_ptr<TrackedFeatures> tracked;
    if (useFeatures) tracked = std::dynamic_pointer_cast<TrackedFeatures>((*group)[featuresInputName]);
    // An entry of another type casts to null, so an incomplete group is dropped whole, passthrough
    // outputs included.
    if (!rectFrame || !depthFrame) return;

    if (!impl->initialized) {
        auto pipeline = getParentPipeline();
        initialize(pipeline, static_cast<int>(rectFrame->getInstanceNum()), static_cast<int>(rectFrame->getWidth()),
                   static_cast<int>(rectFrame->getHeight()));
        // The group that triggers initialisation is used up by it: no pose and no passthrough
        // frame is sent for it.
        return;
    }

    const auto middleDevice = rectFrame->getTimestampDevice(CameraExposureOffset::MIDDLE);
    const double frameTime =
        static_cast<double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(middleDevice.time_since_epoch()).count()) /
        1e9;

    impl::OdometryFrame frame;
    frame.image = rectFrame->getCvFrame();
    frame.depth = depthFrame->getCvFrame();
    frame.id = static_cast<std::int32_t>(rectFrame->getSequenceNum());
    frame.stamp = frameTime;
    if (tracked) {
        // Only the position comes from the tracked feature; the remaining values are the same for
        // every point.
        for (const auto& f : tracked->trackedFeatures)
            frame.features.emplace_back(cv::Point2f(f.position.x, f.position.y), 3.0f, -1.0f, 0.0f, 0, -1);
    }

    std::optional<impl::ImuReading> reading;
    {
        // imuMutex is released before stateMutex is taken, so the two are never held together and
        // the IMU sender does not wait for process().
        std::lock_guard<std::mutex> lock(impl->imuMutex);
        reading = impl->imu.sampleAt(frameTime);
    }

    OdometryTransform outputPose;
    Point3d velocity(0, 0, 0);
    {
        std::lock_guard<std::mutex> lock(impl->stateMutex);
        frame.camera = impl->model.left;
        // Without a reading for this time the frame is still processed, with its IMU part left
        // unset.
        if (reading)
            frame.imu = impl::OdometryImuSample{reading->gyroscope, reading->accelerometer, impl->imuLocalTransform};
        const auto pose = impl->odometry->process(frame);
        if (pose.isNull()) {
            // A lost frame has no pose: publishing one would put the camera at the origin.
            if (!impl->lost)
                getLogger()->warn("RTABMapVIO: odometry lost at frame {}; no pose is published until it recovers",
                                  frame.id);
            impl->lost = true;
        } else {
            if (impl->lost) getLogger()->info("RTABMapVIO: odometry tracking again at frame {}", frame.id);
            impl->lost = false;
            const auto guess = impl->odometry->velocityGuess();
            if (!guess.isNull()) {
                // Velocity is a direction, so it is only rotated, first by the pose and then by
                // the mounting; no translation is added. With a null guess it stays zero.
                const auto w = pose.rotate({guess.x(), guess.y(), guess.z()});
                const auto v = impl->localTransform.rotate(w);
                velocity = Point3d(v[0], v[1], v[2]);
            }
            // Expresses the motion in the base frame. Multiplying by the inverse on the right
            // makes an identity pose come out as identity, whatever the mounting is.
            outputPose = impl->localTransform * pose * impl->localTransform.inverse();
        }
    }

    // outputPose is still null after a lost frame, so the transform is withheld while the
    // passthrough outputs below carry on.
    if (!outputPose.isNull()) {
        auto odometry = rtabmapToOdometry(outputPose, velocity);
        odometry->setTimestamp(rectFrame->getTimestamp(CameraExposureOffset::MIDDLE));
        odometry->setTimestampDevice(middleDevice);
        transform.send(odometry);
    }
    passthroughRect.send(rectFrame);
    passthroughDepth.send(depthFrame);
    if (useFeatures && tracked) passthroughFeatures.send(tracked);
}

void RTABMapVIO::imuCB(const std::shared_ptr<ADatatype>& msg) {
    const auto data = std::dynamic_pointer_cast<IMUData>(msg);
    if (!data) return;
    const auto packets = data->packets;
    // Seconds and nanoseconds are joined as integers before the division: 12 s and 500000000 ns
    // give 12500000000, then 12.5. The LL suffix keeps the product in 64 bits.
    auto seconds = [](const Timestamp& t) { return static_cast<double>(t.sec * 1000000000LL + t.nsec) / 1e9; };
    std::lock_guard<std::mutex> lock(impl->imuMutex);
    for (const auto& p : packets) {
        impl->imu.accelerometer.insert(seconds(p.acceleroMeter.tsDevice),
                                       {p.acceleroMeter.x, p.acceleroMeter.y, p.acceleroMeter.z},
                                       impl::ImuBuffers::WINDOW);
        impl->imu.gyroscope.insert(seconds(p.gyroscope.tsDevice), {p.gyroscope.x, p.gyroscope.y, p.gyroscope.z},
                                   impl::ImuBuffers::WINDOW);
    }
}

}  // namespace tavk::node
