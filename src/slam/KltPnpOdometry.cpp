// The library's own odometry: corners of a keyframe (detected, or the tracked features given with
// the frame) are lifted to 3-D with the aligned depth, tracked frame to frame with pyramidal KLT
// and located in each new frame with PnP RANSAC. The motion model (last velocity, with the
// gyro's rotation in place of the visual one when an IMU sample comes with the frame) predicts
// where the corners land, which both starts KLT close to the answer and seeds PnP; this is what
// carries tracking through fast turns. A new keyframe is taken when too few of the keyframe's
// corners survive.
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "slam/OdometryBackend.hpp"
#include "slam/ParameterNumbers.hpp"

namespace tavk::impl {

OdometryBackend::~OdometryBackend() = default;

// The static list is built on the first call and shared by reference afterwards. parse() does not
// read these default strings: a missing key takes its value from Settings, so a changed default
// has to be changed in both places.
const std::vector<OdometryParameter>& odometryParameters() {
    static const std::vector<OdometryParameter> list{
        {"Vis/FeatureType", "GFTT", "corner detector of new keyframes: GFTT (also 6 or 8) or ORB (also 2)"},
        {"Vis/MaxFeatures", "400", "most corners per keyframe"},
        {"Vis/MinInliers", "20", "fewest PnP inliers of a tracked frame; fewer means lost"},
        {"Vis/PnPReprojError", "2", "PnP RANSAC inlier distance in pixels"},
        {"Vis/Iterations", "100", "PnP RANSAC iterations"},
        {"Vis/CorFlowWinSize", "21", "KLT window side in pixels"},
        {"Vis/CorFlowMaxLevel", "3", "KLT pyramid levels above the image"},
        {"Vis/MaxDepth", "0", "farthest depth (m) a keyframe corner may have; 0: no limit"},
        {"GFTT/MinDistance", "7", "least distance between GFTT corners in pixels"},
        {"GFTT/QualityLevel", "0.01", "GFTT corner quality relative to the best corner"},
        {"Odom/KeyFrameThr", "0.5", "new keyframe when inliers fall below this share of its corners"},
    };
    return list;
}

namespace {

using Mat4 = cv::Matx44d;

// Parsed parameters with their defaults. parse() passes each of these values as the fallback for
// its own key, so an empty map yields exactly this struct.
struct Settings {
    bool orb = false;
    int maxFeatures = 400;
    int minInliers = 20;
    double reprojError = 2.0;
    int iterations = 100;
    int flowWin = 21;
    int flowLevels = 3;
    double maxDepth = 0.0;
    double minDistance = 7.0;
    double quality = 0.01;
    double keyFrameRatio = 0.5;
};

// A missing key gives the fallback, but a key whose text does not parse throws, so a typing error
// in a value never turns silently into the default.
double number(const std::map<std::string, std::string>& p, const std::string& key, double fallback) {
    const auto it = p.find(key);
    if (it == p.end()) return fallback;
    if (const auto v = finiteParameterNumber(it->second)) return *v;
    throw std::invalid_argument("Odometry parameter " + key + " is not a number: \"" + it->second + "\"");
}

// Goes through number() first, so text that is no number and a number that intParameter refuses
// raise different messages.
int integer(const std::map<std::string, std::string>& p, const std::string& key, int fallback) {
    if (const auto v = intParameter(number(p, key, fallback))) return *v;
    throw std::invalid_argument("Odometry parameter " + key + " is out of range: \"" + p.at(key) + "\"");
}

// Turns the string map into checked Settings. Only the listed keys are looked up, so an unknown
// key is ignored rather than refused.
Settings parse(const std::map<std::string, std::string>& p) {
    Settings s;
    if (const auto it = p.find("Vis/FeatureType"); it != p.end()) {
        const auto& v = it->second;
        if (v == "ORB" || v == "2")
            s.orb = true;
        else if (v != "GFTT" && v != "6" && v != "8")
            throw std::invalid_argument("Odometry parameter Vis/FeatureType is not GFTT or ORB: \"" + v + "\"");
    }
    s.maxFeatures = integer(p, "Vis/MaxFeatures", s.maxFeatures);
    // The floor of 6 is applied silently: a request for 3 behaves as 6. It comes before the range
    // check below, so a MaxFeatures of 5 is refused whatever MinInliers says.
    s.minInliers = std::max(6, integer(p, "Vis/MinInliers", s.minInliers));
    s.reprojError = number(p, "Vis/PnPReprojError", s.reprojError);
    s.iterations = integer(p, "Vis/Iterations", s.iterations);
    s.flowWin = integer(p, "Vis/CorFlowWinSize", s.flowWin);
    s.flowLevels = integer(p, "Vis/CorFlowMaxLevel", s.flowLevels);
    s.maxDepth = number(p, "Vis/MaxDepth", s.maxDepth);
    s.minDistance = number(p, "GFTT/MinDistance", s.minDistance);
    s.quality = number(p, "GFTT/QualityLevel", s.quality);
    s.keyFrameRatio = number(p, "Odom/KeyFrameThr", s.keyFrameRatio);
    // A keyframe limited to fewer corners than the inlier minimum could never be tracked, hence
    // the comparison of the two counts.
    if (s.maxFeatures < s.minInliers || s.flowWin < 3 || s.flowLevels < 0 || s.iterations < 1 || s.quality <= 0 ||
        s.reprojError <= 0)
        throw std::invalid_argument("Odometry parameters out of range");
    return s;
}

// A null transform becomes the identity. The bottom row 0 0 0 1 comes from eye(), since only the
// upper three rows are copied; the chain of products then runs in double precision.
Mat4 toMat(const OdometryTransform& t) {
    if (t.isNull()) return Mat4::eye();
    Mat4 m = Mat4::eye();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m(r, c) = t(r, c);
    return m;
}

OdometryTransform toTransform(const Mat4& m) {
    OdometryTransform t;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) t(r, c) = static_cast<float>(m(r, c));
    return t;
}

// Transposes the rotation and sets the translation to -R^T * t, which is an inverse only while the
// upper 3x3 block is a pure rotation. With no rotation, a translation of (1, 0, 0) becomes (-1, 0,
// 0).
Mat4 rigidInverse(const Mat4& m) {
    Mat4 out = Mat4::eye();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out(r, c) = m(c, r);
        out(r, 3) = -(m(0, r) * m(0, 3) + m(1, r) * m(1, 3) + m(2, r) * m(2, 3));
    }
    return out;
}

cv::Matx33d rotationOf(const Mat4& m) {
    return m.get_minor<3, 3>(0, 0);
}

Mat4 compose(const cv::Matx33d& R, const cv::Vec3d& t) {
    Mat4 m = Mat4::eye();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m(r, c) = R(r, c);
        m(r, 3) = t[r];
    }
    return m;
}

// Rotation vector to matrix: the direction of w is the axis and its length the angle in radians.
// logRotation() is the way back and returns an angle of at most half a turn.
cv::Matx33d expRotation(const cv::Vec3d& w) {
    cv::Matx33d R;
    cv::Rodrigues(w, R);
    return R;
}

cv::Vec3d logRotation(const cv::Matx33d& R) {
    cv::Vec3d w;
    cv::Rodrigues(R, w);
    return w;
}

// Tracks against one keyframe at a time. startKeyframe() fills the keyframe and the track state
// together, process() then narrows the tracks frame by frame, and the motion of each tracked frame
// becomes the prediction for the next. The state is changed without locking, so calls on one
// object must not overlap.
class KltPnpOdometry final : public OdometryBackend {
public:
    explicit KltPnpOdometry(Settings s) : settings(s) {}

    std::string name() const override { return "tarvik KLT/PnP visual odometry"; }

    OdometryTransform process(const OdometryFrame& frame) override;

    // Clearing initialised is enough to drop the old keyframe: the next process() call builds a
    // new one at this origin and overwrites the track state. A null pose means the identity.
    void reset(const OdometryTransform& pose) override {
        initialised = false;
        origin = toMat(pose.isNull() ? OdometryTransform::getIdentity() : pose);
        hasVelocity = false;
    }

    OdometryTransform velocityGuess() const override {
        if (!hasVelocity) return {};
        const Mat4 perSecond = compose(expRotation(angularVelocity), linearVelocity);
        return toTransform(rigidInverse(local) * perSecond * local);
    }

private:
    // Returns false, with the keyframe and tracks unchanged, when fewer than minInliers corners
    // get a usable depth.
    bool startKeyframe(const cv::Mat& grey, const cv::Mat& depth, const std::vector<cv::KeyPoint>& given,
                       const Mat4& pose);
    std::vector<cv::Point2f> detect(const cv::Mat& grey) const;

    Settings settings;
    bool initialised = false;
    Mat4 origin = Mat4::eye();
    Mat4 local = Mat4::eye();  // body -> camera optical frame
    // Replaced on every frame, before startKeyframe() and the projections use it.
    cv::Matx33d K = cv::Matx33d::eye();

    // Keyframe: its image, corners, their 3-D points in its camera frame, and its body pose.
    cv::Mat keyGrey;
    // keyPoints and keyPixels run in parallel and stay fixed for the life of the keyframe;
    // trackIds holds indices into both.
    std::vector<cv::Point3f> keyPoints;
    std::vector<cv::Point2f> keyPixels;
    // Corners the keyframe started with. It stays put while trackIds shrinks, which makes it the
    // base of the survival share in process().
    std::size_t keyCount = 0;
    Mat4 keyPose = Mat4::eye();

    // Tracks still alive (indices into the keyframe) and where they were in the last tracked frame.
    std::vector<int> trackIds;
    // Parallel to trackIds, not to keyPoints: entry i is the last seen position of corner
    // trackIds[i].
    std::vector<cv::Point2f> prevPixels;
    cv::Mat prevGrey;
    // False after a loss; KLT then starts again from the keyframe image instead of prevGrey.
    bool prevTracked = false;
    Mat4 lastTkc = Mat4::eye();  // last tracked camera in the keyframe's camera frame
    double lastTrackedStamp = 0;

    // Motion per second of the camera, in its previous frame.
    bool hasVelocity = false;
    cv::Vec3d linearVelocity{0, 0, 0};
    // Rotation axis scaled by radians per second, so multiplying by a time gives a vector for
    // expRotation().
    cv::Vec3d angularVelocity{0, 0, 0};
};

std::vector<cv::Point2f> KltPnpOdometry::detect(const cv::Mat& grey) const {
    std::vector<cv::Point2f> corners;
    if (settings.orb) {
        std::vector<cv::KeyPoint> keys;
        cv::ORB::create(settings.maxFeatures)->detect(grey, keys);
        for (const auto& k : keys) corners.push_back(k.pt);
    } else {
        cv::goodFeaturesToTrack(grey, corners, settings.maxFeatures, settings.quality, settings.minDistance);
    }
    return corners;
}

bool KltPnpOdometry::startKeyframe(const cv::Mat& grey, const cv::Mat& depth, const std::vector<cv::KeyPoint>& given,
                                   const Mat4& pose) {
    std::vector<cv::Point2f> corners;
    // Features supplied with the frame replace detection altogether, and MaxFeatures does not
    // limit them.
    if (!given.empty()) {
        for (const auto& k : given) corners.push_back(k.pt);
    } else {
        corners = detect(grey);
    }
    std::vector<cv::Point3f> points;
    std::vector<cv::Point2f> pixels;
    for (const auto& c : corners) {
        const int u = static_cast<int>(std::lround(c.x)), v = static_cast<int>(std::lround(c.y));
        // Leaves a border of one pixel so that the 3x3 patch below can be read: in a depth image
        // 640 wide, u runs from 1 to 638. This also drops supplied features that lie outside the
        // image.
        if (u < 1 || v < 1 || u >= depth.cols - 1 || v >= depth.rows - 1) continue;
        // A corner on a depth edge would take the depth of either side: keep smooth patches only.
        float lo = depth.at<float>(v, u), hi = lo;
        for (int dv = -1; dv <= 1; ++dv)
            for (int du = -1; du <= 1; ++du) {
                const float d = depth.at<float>(v + dv, u + du);
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        // A zero in the patch makes lo zero and rejects the corner, as does an infinite depth. The
        // allowed spread grows with distance: at 2 m the patch may differ by 6 cm, at 0.5 m by 1.5
        // cm.
        if (!(lo > 0.0f) || !std::isfinite(hi) || hi - lo > 0.03f * lo) continue;
        // Depth at the corner's sub-pixel position: on a slanted wall the nearest pixel's depth is
        // off by half a pixel's slope.
        const int u0 = std::clamp(static_cast<int>(std::floor(c.x)), 0, depth.cols - 2);
        const int v0 = std::clamp(static_cast<int>(std::floor(c.y)), 0, depth.rows - 2);
        const float a = c.x - static_cast<float>(u0), b = c.y - static_cast<float>(v0);
        // Bilinear mix of the four pixels around the corner, all of them inside the patch just
        // checked. With a = 0.25 and b = 0, the left pixel weighs 0.75 and the right one 0.25.
        const float z = (1 - a) * (1 - b) * depth.at<float>(v0, u0) + a * (1 - b) * depth.at<float>(v0, u0 + 1) +
                        (1 - a) * b * depth.at<float>(v0 + 1, u0) + a * b * depth.at<float>(v0 + 1, u0 + 1);
        // Written as a negation so that a NaN fails too: the min and max above pass over a NaN
        // neighbour, but it would carry into this mix.
        if (!(z > 0.0f)) continue;
        if (settings.maxDepth > 0 && z > settings.maxDepth) continue;
        // Pinhole model solved for X and Y at depth z: with a focal length of 500, a corner 100
        // pixels right of the principal point at 2 m lies 0.4 m to the right.
        points.emplace_back(static_cast<float>((c.x - K(0, 2)) / K(0, 0) * z),
                            static_cast<float>((c.y - K(1, 2)) / K(1, 1) * z), z);
        pixels.push_back(c);
    }
    // Must stay ahead of every member assignment below. process() relies on a failed attempt
    // leaving the old keyframe and its tracks usable.
    if (static_cast<int>(points.size()) < settings.minInliers) return false;
    // A copy, because a single-channel frame shares its pixels with the caller's image, which may
    // be reused before the next call.
    keyGrey = grey.clone();
    keyPoints = std::move(points);
    keyPixels = pixels;
    keyCount = keyPixels.size();
    keyPose = pose;
    trackIds.resize(keyCount);
    for (std::size_t i = 0; i < keyCount; ++i) trackIds[i] = static_cast<int>(i);
    prevPixels = std::move(pixels);
    prevGrey = keyGrey;
    // The frame is its own keyframe, so the relative pose restarts at the identity. The velocity
    // needs no change, being expressed in the camera's own frame.
    lastTkc = Mat4::eye();
    return true;
}

// Checks and converts the input, then predicts, runs KLT, solves PnP and commits the new state.
// Unusable input throws; a lost frame returns a default-constructed transform. Nothing of the
// track state is changed until PnP has been accepted, apart from what lost() clears.
OdometryTransform KltPnpOdometry::process(const OdometryFrame& frame) {
    if (frame.image.empty() || frame.depth.empty() || !frame.camera.isValid())
        throw std::invalid_argument("Odometry frame needs an image, a depth image and a valid camera model");
    cv::Mat grey;
    if (frame.image.channels() == 3)
        cv::cvtColor(frame.image, grey, cv::COLOR_BGR2GRAY);
    else
        grey = frame.image;
    cv::Mat depth;
    // Metres are used from here on: a raw value of 1500 becomes 1.5.
    if (frame.depth.type() == CV_16UC1)
        frame.depth.convertTo(depth, CV_32F, 0.001);
    else if (frame.depth.type() == CV_32FC1)
        depth = frame.depth;
    else
        throw std::invalid_argument("Odometry depth must be 16-bit millimetres or 32-bit float metres");
    // startKeyframe() reads the depth at pixel positions found in the grey image, so the two must
    // match pixel for pixel.
    if (depth.size() != grey.size()) throw std::invalid_argument("Odometry depth and image sizes differ");

    const auto& cam = frame.camera;
    K = cv::Matx33d(cam.fx, 0, cam.cx, 0, cam.fy, cam.cy, 0, 0, 1);
    local = toMat(cam.localTransform);
    const Mat4 localInv = rigidInverse(local);

    if (!initialised) {
        // Without enough corners the odometry stays uninitialised, and the next frame tries again
        // with the same origin.
        if (!startKeyframe(grey, depth, frame.features, origin)) return {};
        initialised = true;
        prevTracked = true;
        hasVelocity = false;
        lastTrackedStamp = frame.stamp;
        return toTransform(origin);
    }

    // Predicted camera motion since the last tracked frame.
    const double dt = frame.stamp - lastTrackedStamp;
    cv::Matx33d dR = cv::Matx33d::eye();
    cv::Vec3d dT{0, 0, 0};
    if (hasVelocity && dt > 0) {
        dR = expRotation(angularVelocity * dt);
        dT = linearVelocity * dt;
    }
    // The gyro replaces only the rotation; dT still comes from the velocity, or is zero without
    // one. A rate of 0.5 rad/s over 0.1 s predicts a turn of 0.05 rad. This also works right after
    // a loss, when hasVelocity is false.
    if (frame.imu && dt > 0) {
        // The IMU's axes in the camera frame: local * imuToCamera is what the caller composed.
        const Mat4 imuToCamera = localInv * toMat(frame.imu->localTransform);
        const cv::Vec3d gyro(frame.imu->angularVelocity[0], frame.imu->angularVelocity[1],
                             frame.imu->angularVelocity[2]);
        dR = expRotation(rotationOf(imuToCamera) * gyro * dt);
    }
    // The step is expressed in the last camera's frame and therefore multiplies on the right. The
    // inverse below takes keyframe points into the predicted camera, which is the direction both
    // projection and PnP need.
    const Mat4 predictedTkc = lastTkc * compose(dR, dT);
    const Mat4 predictedTck = rigidInverse(predictedTkc);

    // The image and the start pixels chosen in the loop must come from the same frame, so both
    // depend on prevTracked.
    const cv::Mat& sourceGrey = prevTracked ? prevGrey : keyGrey;
    std::vector<cv::Point2f> source, guess;
    std::vector<cv::Point3f> objects;
    for (std::size_t i = 0; i < trackIds.size(); ++i) {
        const auto& X = keyPoints[static_cast<std::size_t>(trackIds[i])];
        const cv::Vec4d p = predictedTck * cv::Vec4d(X.x, X.y, X.z, 1.0);
        const cv::Point2f from = prevTracked ? prevPixels[i] : keyPixels[static_cast<std::size_t>(trackIds[i])];
        source.push_back(from);
        // A point predicted at or behind the camera plane has no usable projection; its search
        // starts from the old pixel instead.
        guess.push_back(p[2] > 1e-6 ? cv::Point2f(static_cast<float>(K(0, 0) * p[0] / p[2] + K(0, 2)),
                                                  static_cast<float>(K(1, 1) * p[1] / p[2] + K(1, 2)))
                                    : from);
        objects.push_back(X);
    }

    // trackIds, lastTkc and lastTrackedStamp are kept, so the next frame tries the surviving
    // corners again from the keyframe image, with the last known pose as its starting point.
    auto lost = [&]() {
        prevTracked = false;
        hasVelocity = false;
        return OdometryTransform();
    };
    if (source.size() < static_cast<std::size_t>(settings.minInliers)) return lost();

    std::vector<unsigned char> status;
    std::vector<float> error;
    // OPTFLOW_USE_INITIAL_FLOW makes guess both input and output: it holds the predicted pixels
    // before the call and the found ones after it.
    cv::calcOpticalFlowPyrLK(sourceGrey, grey, source, guess, status, error,
                             cv::Size(settings.flowWin, settings.flowWin), settings.flowLevels,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<int> ids;
    std::vector<cv::Point2f> image;
    std::vector<cv::Point3f> world;
    // ids, image and world are filled together so that an inlier index from PnP is valid in all
    // three.
    for (std::size_t i = 0; i < guess.size(); ++i) {
        const auto& q = guess[i];
        if (!status[i] || q.x < 0 || q.y < 0 || q.x > grey.cols - 1 || q.y > grey.rows - 1) continue;
        ids.push_back(trackIds[i]);
        image.push_back(q);
        world.push_back(objects[i]);
    }
    if (image.size() < static_cast<std::size_t>(settings.minInliers)) return lost();

    cv::Matx33d Rguess = rotationOf(predictedTck);
    cv::Vec3d rvec = logRotation(Rguess);
    cv::Vec3d tvec(predictedTck(0, 3), predictedTck(1, 3), predictedTck(2, 3));
    std::vector<int> inliers;
    // The points are in the keyframe's camera frame, so rvec and tvec map keyframe camera to
    // current camera. The flag true makes the solver start from the predicted values placed in
    // them.
    const bool solved =
        cv::solvePnPRansac(world, image, K, cv::noArray(), rvec, tvec, true, settings.iterations,
                           static_cast<float>(settings.reprojError), 0.99, inliers, cv::SOLVEPNP_ITERATIVE);
    if (!solved || inliers.size() < static_cast<std::size_t>(settings.minInliers)) return lost();

    // Inverted to the pose of the current camera in the keyframe's camera frame, the form lastTkc
    // is kept in.
    const Mat4 Tkc = rigidInverse(compose(expRotation(rvec), tvec));
    const Mat4 pose = keyPose * localInv * Tkc * local;

    // Velocity of the camera in the last tracked camera frame.
    const Mat4 step = rigidInverse(lastTkc) * Tkc;
    if (dt > 0) {
        linearVelocity = cv::Vec3d(step(0, 3), step(1, 3), step(2, 3)) * (1.0 / dt);
        angularVelocity = logRotation(rotationOf(step)) * (1.0 / dt);
        hasVelocity = true;
    } else {
        // A repeated or backward time stamp gives no rate, but the pose itself is still accepted
        // and returned.
        hasVelocity = false;
    }

    std::vector<int> keptIds;
    std::vector<cv::Point2f> keptPixels;
    // PnP outliers are dropped for good, so tracks only shrink until the next keyframe. An inlier
    // index of 4 means the fifth KLT survivor, whose keyframe corner is ids[4].
    for (int i : inliers) {
        keptIds.push_back(ids[static_cast<std::size_t>(i)]);
        keptPixels.push_back(image[static_cast<std::size_t>(i)]);
    }
    trackIds = std::move(keptIds);
    prevPixels = std::move(keptPixels);
    prevGrey = grey.clone();
    prevTracked = true;
    lastTkc = Tkc;
    lastTrackedStamp = frame.stamp;

    // With 400 corners and a ratio of 0.5, the change comes at 199 inliers, not at 200. It runs
    // after the tracks are committed, so a failed attempt simply carries on with them.
    if (static_cast<double>(trackIds.size()) < settings.keyFrameRatio * static_cast<double>(keyCount)) {
        // A frame with too few usable corners leaves the old keyframe in place.
        startKeyframe(grey, depth, frame.features, pose);
    }
    return toTransform(pose);
}

}  // namespace

// parse() throws std::invalid_argument on bad values, so no backend is created from them.
std::unique_ptr<OdometryBackend> createOdometryBackend(const std::map<std::string, std::string>& parameters) {
    return std::make_unique<KltPnpOdometry>(parse(parameters));
}

}  // namespace tavk::impl
