/*
 * Builds a map from synchronized image and depth frames plus odometry poses, and publishes the
 * corrected pose, an occupancy grid and point clouds. The queue callbacks store the newest data
 * and wake the node thread; run() starts the mapper, submits frames at the update rate, publishes
 * and saves. Calls from other threads that need the mapper are handed to that loop while it runs.
 * Two locks split the state, and where both are held `mapperMutex` is taken first, so `mutex` has
 * to be released before waiting for the mapper.
 */
#include "tavk/pipeline/node/host/RTABMapSLAM.hpp"

#include <spdlog/async_logger.h>
#include <stdlib.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

#include "pipeline/node/host/FeatureRouting.hpp"
#include "slam/GridMaps.hpp"
#include "slam/MapperBackend.hpp"
#include "slam/UpdateTiming.hpp"
#include "tavk/device/CalibrationHandler.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/Pipeline.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/MapData.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"
#include "tavk/pipeline/datatype/PointCloudData.hpp"
#include "tavk/pipeline/datatype/TrackedFeatures.hpp"
#include "tavk/pipeline/datatype/TransformData.hpp"
#include "tavk/slam/RTABMapConversions.hpp"

namespace tavk::node {

class RTABMapSLAM::Impl {
public:
    // Guards everything below up to the mapper: settings, the latest data, the pose, the
    // correction, the requests for the node thread and the clock.
    std::mutex mutex;
    // Used with `mutex`; cuts the node thread's sleep short when data, a request, a stop or a
    // changed timing setting comes in.
    std::condition_variable wake;

    // Copied when the mapper starts and again at each save, which reopens the mapper with them; a
    // change made in between waits for the next of these.
    std::map<std::string, std::string> params;
    std::string databasePath;
    double savePeriod = 30.0;
    bool saveOnClose = false;
    bool savePeriodically = false;
    float updateFrequency = 1.0f;
    float alphaScaling = -1.0f;
    bool useFeatures = false;
    bool featuresRouted = false;  ///< the features forwarder is in place
    bool publishObstacle = true, publishGround = true, publishGrid = true;
    OdometryTransform localTransform = OdometryTransform::getIdentity();
    Clock clock = [] { return std::chrono::steady_clock::now(); };
    // Time on a replaced clock says nothing about how long to really sleep, so run() then polls
    // about every millisecond.
    bool injectedClock = false;

    bool initialized = false;   // the camera model is known: groups are stored
    bool initPending = false;   // the node thread still has to start the mapper
    OdometryStereoCameraModel model;
    // A single slot: a newer group overwrites one the mapper has not taken yet.
    impl::MapperFrame latest;
    bool fresh = false;  // `latest` has not been submitted yet
    OdometryTransform odometryPose;
    OdometryTransform correction;  // null until the first accepted update
    std::deque<std::packaged_task<void()>> requests;
    bool loopActive = false;
    std::set<std::string> warnedKeys;

    // The mapper and the maps: used by one thread at a time, the node thread while it runs.
    std::mutex mapperMutex;
    std::unique_ptr<impl::MapperBackend> mapper = impl::createMapperBackend();
    bool mapperReady = false;
    // Shared by the grid and the clouds, so a keyframe's cells are fetched from the mapper once
    // for both.
    std::shared_ptr<impl::LocalGridCache> cache;
    std::unique_ptr<impl::OccupancyGridMap> grid;
    std::unique_ptr<impl::CloudMap> cloud;
    // Nanoseconds on the clock that now() reads.
    std::int64_t lastUpdate = 0, lastSave = 0;

    // The clock is copied and then called outside the lock, so a replaced clock may itself call
    // the node's setters. Callers must not hold `mutex`, which is not recursive.
    std::int64_t now() {
        Clock c;
        {
            std::lock_guard<std::mutex> lock(mutex);
            c = clock;
        }
        return std::chrono::duration_cast<std::chrono::nanoseconds>(c().time_since_epoch()).count();
    }

    /// Runs `work` on the node thread when its loop runs, else here; waits and rethrows.
    void onMapperThread(std::function<void()> work) {
        // The packaged task keeps an exception thrown by `work` for the future, so it reaches the
        // caller and not the node's loop.
        std::packaged_task<void()> task(std::move(work));
        auto done = task.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (loopActive) {
                // `loopActive` is tested and the task queued under one lock, so the loop cannot
                // end in between and leave the task behind.
                requests.push_back(std::move(task));
                wake.notify_all();
            }
        }
        // Moving the task into the queue leaves it invalid here, so a valid one means the loop is
        // not running and the work is done on this thread.
        if (task.valid()) {
            std::lock_guard<std::mutex> lock(mapperMutex);
            task();
        }
        // Blocks until the work is done. On the node thread itself this would wait for a task only
        // that thread can run.
        done.get();
    }

    // Entered and left with `mutex` held, but released around each task, because a task takes the
    // mapper lock and may take `mutex` itself. State read before the call may therefore be stale
    // after it. Requests added meanwhile are run too.
    void runRequests(std::unique_lock<std::mutex>& lock) {
        while (!requests.empty()) {
            auto task = std::move(requests.front());
            requests.pop_front();
            lock.unlock();
            {
                std::lock_guard<std::mutex> mapperLock(mapperMutex);
                task();
            }
            lock.lock();
        }
    }

    /// Closes the mapper with saving and opens it again on `path` (mapper lock held).
    void saveAndReopen(const std::string& outputPath, const std::string& path,
                       const std::map<std::string, std::string>& parameters) {
        mapper->close(true, outputPath);
        mapper->init(parameters, path);
    }

    // Needs the mapper lock held and `mutex` free, since now() takes the latter.
    void publishGridMap(const std::map<int, OdometryTransform>& poses, Output& out) {
        if (grid->addedNodes() > 0 || !cache->empty()) grid->update(poses);
        float xMin = 0, yMin = 0;
        const cv::Mat map = grid->getMap(xMin, yMin);
        // No cells yet: nothing is sent.
        if (map.empty()) return;
        cv::Mat image;
        // Flips top to bottom: in a map of 100 rows, row 0 becomes row 99. minX and minY are sent
        // as getMap() gave them.
        cv::flip(impl::convertMap2Image8U(map), image, 0);
        auto message = std::make_shared<MapData>();
        const auto stamp = Buffer::SteadyTime(std::chrono::nanoseconds(now()));
        message->map.setTimestamp(stamp);
        message->map.setCvFrame(image, ImgFrame::Type::GRAY8);
        message->minX = xMin;
        message->minY = yMin;
        message->setTimestamp(stamp);
        out.send(message);
    }

    void publishPointClouds(const std::map<int, OdometryTransform>& poses, Output& obstacles, Output& ground,
                            bool sendObstacles, bool sendGround) {
        // The clouds are brought up to date even when neither is sent, so switching one on later
        // publishes a current map.
        if (cloud->addedNodes() > 0 || !cache->empty()) cloud->update(poses);
        if (sendObstacles) obstacles.send(cloud->obstacleCloud());
        if (sendGround) ground.send(cloud->groundCloud());
    }
};

RTABMapSLAM::RTABMapSLAM()
    : inputs(sync->inputs),
      rect(inputs[rectInputName]),
      depth(inputs[depthInputName]),
      impl(std::make_unique<Impl>()) {}

RTABMapSLAM::~RTABMapSLAM() {
    // The loop uses the implementation: end it before anything goes.
    try {
        stop();
    } catch (const std::exception& e) {
        getLogger()->error("RTABMapSLAM: stopping failed: {}", e.what());
    }
    wait();
    std::lock_guard<std::mutex> mapperLock(impl->mapperMutex);
    // Without a started mapper there is no map to write.
    if (!impl->saveOnClose || !impl->mapperReady) return;
    std::string path = impl->databasePath;
    if (path.empty()) {
        // A file of our own in the temporary folder, never one another program may be writing.
        std::error_code error;
        auto folder = std::filesystem::temp_directory_path(error);
        if (error) folder = "/tmp";
        std::string name = (folder / "rtabmap-XXXXXX.db").string();
        // Replaces the six X in `name` in place and creates the file, which reserves the name; 3
        // is the length of the ".db" suffix. The descriptor is not needed, as the mapper is given
        // the path.
        const int fd = ::mkstemps(name.data(), 3);
        if (fd < 0) {
            getLogger()->error("RTABMapSLAM: no temporary file for the map database in {}", folder.string());
            return;
        }
        ::close(fd);
        path = name;
    }
    getLogger()->info("Saving database at {}", path);
    // An exception leaving a destructor would end the process, so a failed save is only logged.
    try {
        impl->mapper->close(true, path);
    } catch (const std::exception& e) {
        getLogger()->error("RTABMapSLAM: the map database was not saved: {}", e.what());
    }
}

void RTABMapSLAM::buildInternal() {
    sync->out.link(inSync);
    sync->setRunOnHost(true);
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->alphaScaling = -1.0f;
        // Overwrites a local transform set earlier, as the line above does with the alpha scaling;
        // other values have to be set after this call.
        impl->localTransform = OdometryTransform::getIdentity() * OdometryTransform::opticalRotation();
        // Has to exist before run() starts the mapper, which builds the grid and the clouds on it.
        impl->cache = std::make_shared<impl::LocalGridCache>();
    }
    // The callbacks take the node's lock inside the queues' callback lock, so the node's lock is
    // never held while a callback is added.
    rect.setBlocking(false);
    rect.setMaxSize(1);
    depth.setBlocking(false);
    depth.setMaxSize(1);
    inSync.setMaxSize(1);
    inSync.setBlocking(false);
    inSync.addCallback(std::function<void(MessageQueue::Message)>([this](MessageQueue::Message m) { syncCB(m); }));
    odom.setMaxSize(1);
    odom.setBlocking(false);
    // Odometry does not go through Sync: poses are handled as they arrive, at their own rate, and
    // are not matched to a frame.
    odom.addCallback(std::function<void(MessageQueue::Message)>([this](MessageQueue::Message m) { odomPoseCB(m); }));
}

void RTABMapSLAM::setParams(const std::map<std::string, std::string>& params) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->params = params;
}

void RTABMapSLAM::setUseFeatures(bool useFeatures) {
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        if (impl->useFeatures == useFeatures) return;
        impl->useFeatures = useFeatures;
        // Switched on again after being off: the forwarder added the first time serves.
        if (!useFeatures || impl->featuresRouted) return;
        // Set under the lock before the forwarder is added, so two threads switching features on
        // together add it once.
        impl->featuresRouted = true;
    }
    detail::routeFeaturesToSync(features, inputs[featuresInputName], [this] {
        std::lock_guard<std::mutex> lock(impl->mutex);
        return impl->useFeatures;
    });
}

void RTABMapSLAM::setLocalTransform(std::shared_ptr<TransformData> transform) {
    if (!transform) throw std::invalid_argument("RTABMapSLAM::setLocalTransform: the transform is null");
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Read when the camera model is built, at the first complete group; a later change no longer
    // reaches the mapper.
    impl->localTransform = getRTABMapTransform(transform->transform);
}

std::shared_ptr<TransformData> RTABMapSLAM::getLocalTransform() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    return rtabmapToTransformData(impl->localTransform);
}

void RTABMapSLAM::setPublishObstacleCloud(bool publish) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // The publish flags are read anew for each frame submitted, so they can be switched while the
    // node runs.
    impl->publishObstacle = publish;
}

void RTABMapSLAM::setPublishGroundCloud(bool publish) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->publishGround = publish;
}

void RTABMapSLAM::setPublishGrid(bool publish) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->publishGrid = publish;
}

// Returns once the new map has been started; before the mapper is ready it does nothing.
void RTABMapSLAM::triggerNewMap() {
    impl->onMapperThread([this] {
        if (impl->mapperReady) impl->mapper->triggerNewMap();
    });
}

// Returns after the database is written and reopened, and rethrows what went wrong on the node
// thread. The path and parameters are copied first, so a setter called while the request waits
// does not change this save.
void RTABMapSLAM::saveDatabase() {
    std::string path;
    std::map<std::string, std::string> params;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        path = impl->databasePath;
        params = impl->params;
    }
    if (path.empty()) throw std::runtime_error("RTABMapSLAM::saveDatabase: no database path is set (setDatabasePath)");
    impl->onMapperThread([this, path, params] {
        if (!impl->mapperReady)
            throw std::runtime_error(
                "RTABMapSLAM::saveDatabase: the map starts at the first complete group of rect and depth frames; "
                "there is nothing to save yet");
        impl->saveAndReopen(path, path, params);
    });
}

void RTABMapSLAM::setAlphaScaling(float alpha) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Like the local transform, used once, when the camera model is built.
    impl->alphaScaling = alpha;
}

void RTABMapSLAM::setDatabasePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Takes effect when the mapper starts or at the next save; the open database is not moved at
    // once.
    impl->databasePath = path;
}

void RTABMapSLAM::setSaveDatabaseOnClose(bool save) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    // Read in the destructor, so it may be changed until the node is destroyed.
    impl->saveOnClose = save;
}

void RTABMapSLAM::setSaveDatabasePeriodically(bool save) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->savePeriodically = save;
    // The loop may be in a long sleep worked out without a save deadline; waking it makes it work
    // out a new one.
    impl->wake.notify_all();
}

void RTABMapSLAM::setSaveDatabasePeriod(double seconds) {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->savePeriod = seconds;
    impl->wake.notify_all();
}

// The period in milliseconds has to stay below 2147483647: 0.000001 Hz gives 1000000000 ms and
// passes, 0.0000001 Hz gives 10000000000 ms and is refused.
void RTABMapSLAM::setUpdateFrequency(float hertz) {
    // Also refuses NaN, and rates so low that the period overflows.
    if (!(hertz > 0) || !std::isfinite(1000.0f / hertz) || 1000.0f / hertz >= 2147483647.0f)
        throw std::invalid_argument("RTABMapSLAM::setUpdateFrequency: the update frequency must be positive, not " +
                                    std::to_string(hertz));
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->updateFrequency = hertz;
    impl->wake.notify_all();
}

void RTABMapSLAM::setClock(Clock clock) {
    if (!clock) throw std::invalid_argument("RTABMapSLAM::setClock: the clock is empty");
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->clock = std::move(clock);
    // Stays set for good, even if the clock passed in is a real one.
    impl->injectedClock = true;
    impl->wake.notify_all();
}

// Wakes run() from its sleep so that it gets back to mainLoop().
void RTABMapSLAM::onStop() {
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->wake.notify_all();
}

// Called by syncCB() for the first complete group, whose image size and socket fix the camera
// model. The calibration is read from the device before the lock is taken, so the settings are not
// blocked meanwhile.
void RTABMapSLAM::initialize(Pipeline& pipeline, int instanceNum, int width, int height) {
    const auto device = pipeline.getDefaultDevice();
    if (!device)
        throw std::runtime_error("RTABMapSLAM needs the pipeline's default device to read the calibration from");
    const auto calibration = device->getCalibration();
    std::lock_guard<std::mutex> lock(impl->mutex);
    impl->model = getRTABMapCameraModel(static_cast<CameraBoardSocket>(instanceNum), width, height,
                                        impl->localTransform, impl->alphaScaling, calibration,
                                        CameraBoardSocket::CAM_B, CameraBoardSocket::CAM_C);
    // From here on syncCB() stores frames. Opening the mapper is left to the node thread through
    // `initPending`, so this callback does not wait for the database.
    impl->initialized = true;
    impl->initPending = true;
    impl->wake.notify_all();
}

void RTABMapSLAM::syncCB(const std::shared_ptr<ADatatype>& data) {
    const auto group = std::dynamic_pointer_cast<MessageGroup>(data);
    if (!group) return;
    bool useFeatures = false, initialized = false;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        useFeatures = impl->useFeatures;
        initialized = impl->initialized;
    }
    const auto rectFrame = std::dynamic_pointer_cast<ImgFrame>((*group)[rectInputName]);
    const auto depthFrame = std::dynamic_pointer_cast<ImgFrame>((*group)[depthInputName]);
    std::shared_ptr<TrackedFeatures> tracked;
    if (useFeatures) tracked = std::dynamic_pointer_cast<TrackedFeatures>((*group)[featuresInputName]);
    // Both images are required; missing features merely leave the frame without key points.
    if (!rectFrame || !depthFrame) return;

    // The first complete group only supplies the camera model: it is passed through below but not
    // stored for the mapper.
    if (!initialized) {
        auto pipeline = getParentPipeline();
        initialize(pipeline, static_cast<int>(rectFrame->getInstanceNum()), static_cast<int>(rectFrame->getWidth()),
                   static_cast<int>(rectFrame->getHeight()));
    } else {
        // Filled without the lock, which is then held just for the move into `latest`.
        impl::MapperFrame frame;
        frame.image = rectFrame->getCvFrame();
        frame.depth = depthFrame->getCvFrame();
        frame.id = static_cast<std::int32_t>(rectFrame->getSequenceNum());
        // Device time at the middle of the exposure, in seconds: 2500000000 ns becomes 2.5.
        frame.stamp = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              rectFrame->getTimestampDevice(CameraExposureOffset::MIDDLE).time_since_epoch())
                                              .count()) /
                      1e9;
        if (tracked) {
            for (const auto& f : tracked->trackedFeatures)
                frame.features.emplace_back(cv::Point2f(f.position.x, f.position.y), 3.0f, -1.0f, 0.0f, 0, -1);
        }
        std::lock_guard<std::mutex> lock(impl->mutex);
        // The model is guarded by the lock, so it is read here and not while the frame is filled
        // above.
        frame.camera = impl->model.left;
        impl->latest = std::move(frame);
        impl->fresh = true;
        impl->wake.notify_all();
    }
    // Sent outside the lock, and for every complete group, also those the mapper skips because of
    // its update rate.
    passthroughRect.send(rectFrame);
    passthroughDepth.send(depthFrame);
    if (useFeatures && tracked) passthroughFeatures.send(tracked);
}

// Publishes a corrected pose for each odometry message, without waiting for the mapper; the
// correction used is the one from the last accepted update.
void RTABMapSLAM::odomPoseCB(const std::shared_ptr<ADatatype>& data) {
    const auto message = std::dynamic_pointer_cast<TransformData>(data);
    if (!message) return;
    const auto pose = getRTABMapTransform(message->transform);
    OdometryTransform correction;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        impl->odometryPose = pose;
        correction = impl->correction;
    }
    // Before the first accepted update there is no correction: the map is the odometry frame.
    if (correction.isNull()) correction = OdometryTransform::getIdentity();
    // The correction goes on the left, as it maps the odometry frame into the map frame. Without
    // rotation, a correction of 1 m in x and a pose at 2 m give 3 m.
    transform.send(rtabmapToTransformData(correction * pose));
    odomCorrection.send(rtabmapToTransformData(correction));
    passthroughOdom.send(message);
}

void RTABMapSLAM::run() {
    const auto& logger = getLogger();
    logger->info("{} running on {}.", getName(), "host");
    logger->info("RTABMapSLAM map back-end: {}", impl->mapper->name());
    std::unique_lock<std::mutex> lock(impl->mutex);
    impl->loopActive = true;
    // A destructor does this so that it also happens when the loop ends by an exception. It is
    // declared after `lock` and so runs before `lock` is destroyed. Clearing `loopActive` first
    // makes later callers run their own work.
    struct LoopEnd {
        Impl& impl;
        std::unique_lock<std::mutex>& lock;
        ~LoopEnd() {
            // Requests that came in as the loop ended run here, so no caller waits for ever.
            if (!lock.owns_lock()) lock.lock();
            impl.loopActive = false;
            impl.runRequests(lock);
        }
    } loopEnd{*impl, lock};

    impl::PoseCovariance covariance{};
    // Unit diagonal of the 6x6 matrix stored in a row: for i = 2 the index is 14, which is row 2,
    // column 2.
    for (std::size_t i = 0; i < 6; ++i) covariance[i * 7] = 1.0;
    while (true) {
        // Released so that callbacks and setters can get in while mainLoop() runs.
        lock.unlock();
        const bool running = mainLoop();
        lock.lock();
        if (!running) break;
        impl->runRequests(lock);

        if (impl->initPending) {
            impl->initPending = false;
            // Copies, because opening the database can take long and the callbacks need `mutex`
            // meanwhile.
            const auto params = impl->params;
            const auto path = impl->databasePath;
            const auto model = impl->model;
            lock.unlock();
            {
                std::lock_guard<std::mutex> mapperLock(impl->mapperMutex);
                const auto& known = impl::mapperParameters();
                for (const auto& [key, value] : params) {
                    bool honoured = false;
                    for (const auto& p : known) honoured = honoured || key == p.key;
                    // insert() reports whether the key is new, which keeps each unknown key to one
                    // warning.
                    if (!honoured && impl->warnedKeys.insert(key).second)
                        logger->warn("RTABMapSLAM: unknown mapper parameter \"{}\" is ignored", key);
                }
                impl->mapper->init(params, path);
                const float cellSize = impl::mapperCellSize(params);
                impl->grid = std::make_unique<impl::OccupancyGridMap>(impl->cache, cellSize);
                impl->cloud = std::make_unique<impl::CloudMap>(impl->cache, cellSize);
                // Counting starts now, so the first update comes a full period after the start,
                // and the first save likewise.
                impl->lastUpdate = impl->lastSave = impl->now();
                impl->mapperReady = true;
            }
            logger->info("RTABMapSLAM initialised: {}x{}, fx {:.2f} fy {:.2f} cx {:.2f} cy {:.2f}, map database \"{}\"",
                         model.left.width, model.left.height, model.left.fx, model.left.fy, model.left.cx,
                         model.left.cy, path);
            lock.lock();
            // Goes round again to check for a stop and for requests that came in during the start.
            continue;
        }
        if (!impl->mapperReady) {
            impl->wake.wait_for(lock, std::chrono::milliseconds(impl->injectedClock ? 1 : 100));
            continue;
        }

        // now() locks `mutex` itself, so it has to be free around the call; the same holds for the
        // two later readings.
        lock.unlock();
        const std::int64_t now = impl->now();
        lock.lock();
        const std::int64_t period = impl::updatePeriodNanoseconds(impl->updateFrequency);
        if (impl::updateDue(now, impl->lastUpdate, period) && impl->fresh) {
            // Counted from the actual time, not from when the update was due: with a period of 1
            // s, an update made at 1.3 s is followed by one after 2.3 s, and missed updates are
            // not made up for.
            impl->lastUpdate = now;
            impl->fresh = false;
            impl::MapperFrame frame = impl->latest;
            // The newest pose received, not one matched to the frame's time.
            const OdometryTransform pose = impl->odometryPose;
            const bool publishGrid = impl->publishGrid, publishObstacle = impl->publishObstacle,
                       publishGround = impl->publishGround;
            lock.unlock();
            {
                std::lock_guard<std::mutex> mapperLock(impl->mapperMutex);
                // A frame the mapper does not accept is dropped: the correction stays as it was
                // and nothing is published for it.
                if (impl->mapper->process(frame, pose, covariance)) {
                    const int loopId = impl->mapper->loopClosureId();
                    if (loopId > 0) logger->debug("Loop closure detected! last loop closure id = {}", loopId);
                    const auto correction = impl->mapper->mapCorrection();
                    {
                        // `mutex` is taken inside the mapper lock, the one order allowed here;
                        // odomPoseCB() uses the new correction from its next message on.
                        std::lock_guard<std::mutex> stateLock(impl->mutex);
                        impl->correction = correction;
                    }
                    const auto poses = impl->mapper->optimizedPoses();
                    // The newest keyframe's cells, and those of keyframes loaded with the map.
                    for (const auto& [id, pose] : poses)
                        if (!impl->cache->contains(id))
                            if (auto local = impl->mapper->localGrid(id)) impl->cache->add(id, std::move(*local));
                    // With the grid switched off it is not updated either; the cells stay in the
                    // cache.
                    if (publishGrid) impl->publishGridMap(poses, occupancyGridMap);
                    impl->publishPointClouds(poses, obstaclePCL, groundPCL, publishObstacle, publishGround);
                }
            }
            lock.lock();
        }

        if (impl->savePeriodically) {
            lock.unlock();
            const std::int64_t saveNow = impl->now();
            lock.lock();
            if (impl::saveDue(saveNow, impl->lastSave, impl->savePeriod)) {
                const auto path = impl->databasePath;
                const auto params = impl->params;
                // Moved forward before the attempt, so a save that fails or has no path is tried
                // again a period later and not on each pass.
                impl->lastSave = saveNow;
                lock.unlock();
                if (path.empty()) {
                    logger->warn("RTABMapSLAM: the periodic save is on but no database path is set; not saved");
                } else {
                    std::lock_guard<std::mutex> mapperLock(impl->mapperMutex);
                    try {
                        impl->saveAndReopen(path, path, params);
                        logger->info("Database saved at {}", path);
                    } catch (const std::exception& e) {
                        logger->error("RTABMapSLAM: the periodic save to {} failed: {}", path, e.what());
                    }
                }
                // Counted again from the end of the save: with a period of 30 s, a save that
                // starts at 30 s and takes 4 s is followed by one due at 64 s.
                impl->lastSave = impl->now();
                lock.lock();
            }
        }

        // Sleep until the next update or save is due, or until something arrives.
        lock.unlock();
        // Read again, as the update and the save above may have taken much of the period.
        const std::int64_t after = impl->now();
        lock.lock();
        std::int64_t sleep = std::numeric_limits<std::int64_t>::max();
        // The extra nanosecond puts the wake-up just past the end of the period, not on it.
        const std::int64_t untilUpdate = impl->lastUpdate + period + 1 - after;
        // With the last update at 10 s, a period of 1 s and the time now 10.4 s, this sleeps 0.6
        // s. If the period is over but no new frame is there, no update limits the sleep, and the
        // next group's notification ends it.
        if (impl->fresh || untilUpdate > 0) sleep = std::max<std::int64_t>(untilUpdate, 0);
        if (impl->savePeriodically)
            sleep = std::min(sleep, std::max<std::int64_t>(impl::saveDeadline(impl->lastSave, impl->savePeriod) - after, 0));
        if (impl->injectedClock) sleep = std::min<std::int64_t>(sleep, 1000000);
        // Also keeps the huge starting value out of wait_for(), which adds it to the current time
        // and would overflow.
        sleep = std::min<std::int64_t>(sleep, 3600LL * 1000000000LL);
        // Requests and a pending start are checked under the lock because their notification may
        // have come while it was released, before the wait. An early or spurious wake-up does no
        // harm, since each pass works everything out again.
        if (sleep > 0 && impl->requests.empty() && !impl->initPending)
            impl->wake.wait_for(lock, std::chrono::nanoseconds(sleep));
    }
}

}  // namespace tavk::node
