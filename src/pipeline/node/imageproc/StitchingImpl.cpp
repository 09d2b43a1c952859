// Registration of panoramas from image content, fixing of a best registration, the geometry and
// transformation of a panorama, and the stitching state's reset.
#include "pipeline/node/imageproc/StitchingImpl.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/features2d.hpp>
#include <opencv2/stitching/detail/exposure_compensate.hpp>

#include "imageproc/stitching/StitchingComponents.hpp"

namespace tavk::node {

using utilities::FixedPanoramaCompositor;

namespace {

// The transpose of a rotation is its inverse, so this gives the way from the panorama back to the
// camera, widened to 4x4 with zero translation. The conversion to double comes first because
// at<double> would misread a matrix of another depth.
cv::Matx44f transposedRotation(const cv::Mat& rotation) {
    cv::Mat r;
    rotation.convertTo(r, CV_64F);
    cv::Matx44f a = cv::Matx44f::eye();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) a(i, j) = static_cast<float>(r.at<double>(j, i));
    return a;
}

Extrinsics::Matrix4 toMatrix4(const cv::Matx44f& m) {
    Extrinsics::Matrix4 out{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = m(i, j);
    return out;
}

}  // namespace

// Flattens the cameras into one list of numbers, 16 for a camera with a 3x3 R and a 3x1 t (4 + 9 +
// 3), so that replaces can order candidates of equal score.
Stitching::Impl::RegistrationCandidate::RegistrationCandidate(double score,
                                                              std::vector<cv::detail::CameraParams> cameras)
    : score(score), cameras(std::move(cameras)) {
    // this-> matters: the parameter of the same name hides the member and has already been moved
    // from.
    for (const auto& c : this->cameras) {
        parameters.insert(parameters.end(), {c.focal, c.aspect, c.ppx, c.ppy});
        cv::Mat r, t;
        c.R.convertTo(r, CV_64F);
        c.t.convertTo(t, CV_64F);
        for (auto it = r.begin<double>(); it != r.end<double>(); ++it) parameters.push_back(*it);
        for (auto it = t.begin<double>(); it != t.end<double>(); ++it) parameters.push_back(*it);
    }
}

// A higher score wins. On a tie the lexicographically smaller parameter list wins, so the choice
// doesn't depend on which group came first. An identical candidate doesn't replace the present
// one.
bool Stitching::Impl::RegistrationCandidate::replaces(const std::optional<RegistrationCandidate>& best) const {
    if (!best) return true;
    if (score > best->score) return true;
    return score == best->score && std::lexicographical_compare(parameters.begin(), parameters.end(),
                                                                best->parameters.begin(), best->parameters.end());
}

// The base class is initialised first, so wrapped is still set when isThreadSafe is read and is
// moved only afterwards.
Stitching::Impl::ScoringFeaturesMatcher::ScoringFeaturesMatcher(cv::Ptr<cv::detail::FeaturesMatcher> wrapped)
    : cv::detail::FeaturesMatcher(wrapped->isThreadSafe()), matcher(std::move(wrapped)) {}

Stitching::Impl::ScoringFeaturesMatcher::~ScoringFeaturesMatcher() = default;

void Stitching::Impl::ScoringFeaturesMatcher::collectGarbage() {
    matcher->collectGarbage();
}

// Leaves the matching to the wrapped matcher and adds a quality figure for the pair to a running
// sum. OpenCV calls this for many image pairs, possibly in parallel when the matcher is
// thread-safe, hence the lock around the sum only.
void Stitching::Impl::ScoringFeaturesMatcher::match(const cv::detail::ImageFeatures& features1,
                                                    const cv::detail::ImageFeatures& features2,
                                                    cv::detail::MatchesInfo& matchesInfo) {
    (*matcher)(features1, features2, matchesInfo);
    // Clamping at zero keeps a failed pair from lowering the sum or, with two negative factors,
    // from raising it. A pair with 80 inliers and confidence 1.5 adds 120.
    const double inliers = std::max(0, matchesInfo.num_inliers);
    const double confidence = std::max(0.0, matchesInfo.confidence);
    std::lock_guard<std::mutex> lock(mutex);
    score += inliers * confidence;
}

// The sum runs on across calls to match, so registerBestOfN clears it before each estimation;
// otherwise later groups would score higher just for coming later.
void Stitching::Impl::ScoringFeaturesMatcher::resetScore() {
    std::lock_guard<std::mutex> lock(mutex);
    score = 0.0;
}

double Stitching::Impl::ScoringFeaturesMatcher::getScore() {
    std::lock_guard<std::mutex> lock(mutex);
    return score;
}

// Gives the compositor a default configuration; prepareFixedPanorama sets one built from the
// settings later.
Stitching::Impl::Impl() {
    FixedPanoramaCompositor::Config config;
    compositor.setConfig(config);
}

// Drops all that was derived from earlier frames or settings. The best candidate and its count go
// together, since a count without a candidate could reach the target with no cameras to fix. The
// warning is re-armed too. Afterwards stitcher and matcher are null, so createPanoramaStitcher
// must run before the next registration.
void Stitching::Impl::reset() {
    stitcher.reset();
    matcher.reset();
    bestCandidate.reset();
    candidateCount = 0;
    registrationWarned = false;
    compositionFixed = false;
    compositor.reset();
    preparedInputs.clear();
    planar.reset();
}

// Builds a stitcher whose settings are copied in once; a later change of the camera model, seam
// finder or confidence threshold needs a new one.
void Stitching::Impl::createPanoramaStitcher(const cv::Size& blenderSize, const StitchingProperties& settings) {
    stitcher = cv::Stitcher::create(cv::Stitcher::PANORAMA);
    // Megapixels. Larger images are shrunk for registration: 1920x1080 gives a work scale of
    // sqrt(0.6 / 2.0736), about 0.54. Estimated cameras refer to that scale, which is why
    // panoramaGeometry divides by it.
    stitcher->setRegistrationResol(0.6);
    stitcher->setSeamEstimationResol(0.1);
    stitcher->setCompositingResol(cv::Stitcher::ORIG_RESOL);
    stitcher->setPanoConfidenceThresh(settings.panoConfidenceThreshold);
    const bool wave =
        settings.cameraModel == CameraModel::Equirectangular || settings.cameraModel == CameraModel::Cylindrical;
    // Wave correction straightens a panorama that bends up and down around the horizon. It is
    // switched off for the perspective model.
    stitcher->setWaveCorrection(wave);
    if (wave) stitcher->setWaveCorrectKind(cv::detail::WAVE_CORRECT_HORIZ);
    stitcher->setInterpolationFlags(cv::INTER_LINEAR);
    stitcher->setFeaturesFinder(cv::ORB::create(1500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20));
    // OpenCV 4.6 has no matches-confidence parameter: its threshold is fixed at 3.0, the value
    // wanted here.
    matcher = std::make_shared<ScoringFeaturesMatcher>(cv::makePtr<cv::detail::BestOf2NearestMatcher>(false, 0.3f, 6, 6));
    // The stitcher and this object share one matcher: the stitcher drives it during
    // estimateTransform, and registerBestOfN reads the score from it afterwards.
    stitcher->setFeaturesMatcher(cv::Ptr<cv::detail::FeaturesMatcher>(
        std::static_pointer_cast<cv::detail::FeaturesMatcher>(matcher)));
    stitcher->setEstimator(cv::makePtr<cv::detail::HomographyBasedEstimator>(false));
    stitcher->setBundleAdjuster(cv::makePtr<cv::detail::BundleAdjusterRay>());
    stitcher->setWarper(utilities::stitching::createWarper(settings.cameraModel));
    stitcher->setSeamFinder(utilities::stitching::createSeamFinder(settings.seamFinder));
    stitcher->setBlender(utilities::stitching::createBlender(blenderSize));
    stitcher->setExposureCompensator(
        cv::detail::ExposureCompensator::createDefault(cv::detail::ExposureCompensator::GAIN_BLOCKS));
}

// Works out the canvas rectangle and the warper scale without warping a pixel, so a bad
// registration can be refused cheaply. Cameras come in at registration scale, images at full size.
Stitching::Impl::PanoramaGeometry Stitching::Impl::panoramaGeometry(
    const std::vector<cv::Mat>& images, const std::vector<cv::detail::CameraParams>& cameras, double registrationScale,
    const StitchingProperties& settings) const {
    // The loop below pairs cameras and images by index, so a partial component must be reduced to
    // its own images before this call.
    if (cameras.size() != images.size()) throw std::runtime_error("Stitching camera and image counts differ");
    // A zero or non-finite scale would make every focal length infinite or NaN.
    if (!(registrationScale > 0.0) || !std::isfinite(registrationScale))
        throw std::runtime_error(
            fmt::format("The panorama registration scale must be positive, got {}", registrationScale));
    PanoramaGeometry geometry;
    // The median focal length sets the pixels per radian, brought to full size: 400 at a
    // registration scale of 0.5 becomes 800.
    geometry.scale = utilities::medianFocal(cameras) / registrationScale;
    if (!(geometry.scale > 0.0) || !std::isfinite(geometry.scale))
        throw std::runtime_error(fmt::format("The panorama warper scale must be positive, got {}", geometry.scale));
    auto warper = utilities::stitching::createWarper(settings.cameraModel)->create(static_cast<float>(geometry.scale));
    for (std::size_t i = 0; i < images.size(); ++i) {
        auto camera = cameras[i];
        // Focal length and principal point are pixel values and grow with the image; aspect is a
        // ratio and the rotation has no size, so both stay.
        camera.focal /= registrationScale;
        camera.ppx /= registrationScale;
        camera.ppy /= registrationScale;
        cv::Mat K, R;
        // OpenCV's warpers demand K and R as CV_32F, while K() yields doubles.
        camera.K().convertTo(K, CV_32F);
        camera.R.convertTo(R, CV_32F);
        const cv::Rect roi = warper->warpRoi(images[i].size(), K, R);
        // The first rectangle is taken as it is; uniting it with the default one at (0, 0) could
        // stretch the canvas to the origin.
        geometry.roi = i == 0 ? roi : utilities::stitching::unite(geometry.roi, roi);
    }
    return geometry;
}

// Both limits are inclusive, and an empty rectangle is refused. The area is computed as double
// because the product of two ints can overflow: 60000 x 60000 is 3.6e9, above the int maximum of
// about 2.1e9. The text in kind is printed right before the word "panorama", so it has to bring
// its own trailing space.
bool acceptPanoramaSize(const cv::Rect& roi, const StitchingProperties& settings, const char* kind,
                        spdlog::logger* logger) {
    const bool fits = roi.width >= 1 && roi.height >= 1 &&
                      static_cast<std::uint64_t>(roi.width) <= settings.maxPanoramaWidth &&
                      static_cast<std::uint64_t>(roi.height) <= settings.maxPanoramaHeight;
    if (!fits) {
        if (logger)
            logger->debug("Stitching rejected a {}x{} {}panorama exceeding the configured {}x{} maximum", roi.width,
                          roi.height, kind, settings.maxPanoramaWidth, settings.maxPanoramaHeight);
        return false;
    }
    // The configured maximum defaults to none, so a near-degenerate registration is stopped here
    // before its canvas is allocated.
    if (static_cast<double>(roi.width) * roi.height > utilities::stitching::MAX_CANVAS_AREA) {
        if (logger)
            logger->debug("Stitching rejected a {}x{} {}panorama exceeding the canvas limit of {} pixels", roi.width,
                          roi.height, kind, utilities::stitching::MAX_CANVAS_AREA);
        return false;
    }
    return true;
}

// Sets up the compositor that reuses one geometry for later frames. The order is fixed: configure,
// prepare, then derive the transformation, because canvas and warper scale are known only after
// prepare.
void Stitching::Impl::prepareFixedPanorama(const std::vector<cv::Mat>& images,
                                           const std::vector<cv::detail::CameraParams>& cameras,
                                           double registrationScale, FixedPanoramaCompositor::Composition composition,
                                           const StitchingProperties& settings, const Extrinsics& extrinsics) {
    FixedPanoramaCompositor::Config config;
    config.cameraModel = settings.cameraModel;
    config.seamFinder = settings.seamFinder;
    config.composeMegapixels = -1.0;
    config.seamMegapixels = 0.1;
    config.composition = composition;
    compositor.setConfig(config);
    compositor.prepare(images, cameras, registrationScale);
    if (!compositor.isPrepared()) throw std::runtime_error("The fixed panorama compositor was not prepared yet");
    transformation =
        panoramaTransformation(compositor.getCanvas(), compositor.getWarperScale(), settings.cameraModel, extrinsics);
}

// Describes the planar view as an undistorted perspective camera, with its pose taken in the
// view's own unit and tied to the socket that planar reports as its origin.
ImgTransformation Stitching::Impl::viewTransformation() const {
    const auto& view = planar.getResolvedView();
    Extrinsics extrinsics;
    extrinsics.setTransformationMatrix(view.pose, view.unit);
    extrinsics.toCameraSocket = planar.getOrigin();
    return ImgTransformation(view.width, view.height, view.intrinsics, CameraModel::Perspective, {}, extrinsics);
}

// Registers each group anew and copes with inputs that don't match by dropping them. There are
// three outcomes: a Registered with status OK, one with an error status and no panorama, or
// nullopt for a panorama of unacceptable size. The images are taken by value because the list
// shrinks.
std::optional<Stitching::Impl::Registered> Stitching::Impl::registerContinuously(
    std::vector<cv::Mat> images, const std::vector<ImgTransformation>& inputs, const StitchingProperties& settings,
    bool& reportPending, spdlog::logger* logger) {
    // Maps a position in the shrinking list to the original input. With four inputs and the
    // component {0, 2, 3}, indices becomes {0, 2, 3}; if {1, 2} of those remain next, it becomes
    // {2, 3}, and input 2 supplies the extrinsics.
    std::vector<std::size_t> indices(images.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    auto status = stitcher->estimateTransform(images);
    if (status != cv::Stitcher::OK) return Registered{status, {}, {}};
    while (true) {
        const auto component = stitcher->component();
        if (component.size() == images.size())
            return composeRegistered(images, inputs, indices.front(), settings, logger);
        if (logger)
            logger->debug("Stitching used {} of {} inputs, the rest did not match confidently", component.size(),
                          images.size());
        // The flag belongs to the caller and is cleared here, so several shrinking rounds lead to
        // one report.
        if (reportPending) {
            reportRegistrationFailure("some inputs did not match confidently", logger);
            reportPending = false;
        }
        std::vector<cv::Mat> keptImages;
        std::vector<std::size_t> keptIndices;
        for (int at : component) {
            keptImages.push_back(images[static_cast<std::size_t>(at)]);
            keptIndices.push_back(indices[static_cast<std::size_t>(at)]);
        }
        images = std::move(keptImages);
        indices = std::move(keptIndices);
        // Estimating again on the kept images makes cameras and images match one to one, as
        // panoramaGeometry requires. The loop ends because the list gets shorter in each round,
        // until it is used in full or the estimation fails.
        status = stitcher->estimateTransform(images);
        if (status != cv::Stitcher::OK) return Registered{status, {}, {}};
    }
}

std::optional<Stitching::Impl::Registered> Stitching::Impl::composeRegistered(
    const std::vector<cv::Mat>& images, const std::vector<ImgTransformation>& inputs, std::size_t firstIndex,
    const StitchingProperties& settings, spdlog::logger* logger) {
    const auto cameras = stitcher->cameras();
    // The size is judged before composePanorama, so a refused panorama costs no canvas.
    const auto geometry = panoramaGeometry(images, cameras, stitcher->workScale(), settings);
    if (!acceptPanoramaSize(geometry.roi, settings, "", logger)) return std::nullopt;
    Registered result;
    result.transformation =
        panoramaTransformation(geometry.roi, geometry.scale, settings.cameraModel,
                               registeredPanoramaExtrinsics(cameras.front(), inputs.at(firstIndex)));
    // Composition can fail as well. The transformation is then already set, so callers must look
    // at status before using the result.
    result.status = stitcher->composePanorama(result.panorama);
    return result;
}

// Collects one candidate per usable group and returns nullopt until estimationFrames of them are
// in; then it fixes the best one for good. With a value of 3, the third accepted group is the
// first to yield a panorama.
std::optional<Stitching::Impl::Registered> Stitching::Impl::registerBestOfN(
    const std::vector<cv::Mat>& images, const std::vector<ImgTransformation>& inputs,
    const StitchingProperties& settings, spdlog::logger* logger) {
    matcher->resetScore();
    auto status = stitcher->estimateTransform(images);
    if (status != cv::Stitcher::OK) return Registered{status, {}, {}};
    const auto component = stitcher->component();
    // Unlike registerContinuously, this refuses a partial match, since a fixed composition has to
    // cover all inputs. Refused groups don't add to candidateCount.
    if (component.size() < images.size()) {
        if (logger)
            logger->debug("Stitching used {} of {} inputs, the rest did not match confidently", component.size(),
                          images.size());
        reportRegistrationFailure("some inputs did not match confidently", logger);
        return std::nullopt;
    }
    const auto geometry = panoramaGeometry(images, stitcher->cameras(), stitcher->workScale(), settings);
    if (!acceptPanoramaSize(geometry.roi, settings, "", logger)) return std::nullopt;

    // The matcher still holds the sum of this group's estimation here; setTransform below may run
    // matching again.
    RegistrationCandidate candidate(matcher->getScore(), stitcher->cameras());
    if (candidate.replaces(bestCandidate)) bestCandidate = std::move(candidate);
    ++candidateCount;
    if (candidateCount < settings.estimationFrames) return std::nullopt;

    // The best cameras may stem from an earlier group, so they are set on the stitcher together
    // with the current images. After an error the candidate and count remain, and the next
    // accepted group tries again.
    status = stitcher->setTransform(images, bestCandidate->cameras);
    if (status != cv::Stitcher::OK) return Registered{status, {}, {}};
    const auto cameras = stitcher->cameras();
    prepareFixedPanorama(images, cameras, stitcher->workScale(), FixedPanoramaCompositor::Composition::BLENDED,
                         settings, registeredPanoramaExtrinsics(cameras.front(), inputs.at(0)));
    Registered result;
    result.panorama = compositor.compose(images);
    result.transformation = transformation;
    // Set only after compose has returned: if preparing or composing throws, the composition
    // doesn't count as fixed.
    compositionFixed = true;
    if (logger) {
        const auto size = compositor.getCanvasSize();
        logger->info("Panorama composition fixed at {}x{}; reusing warp maps, seams and exposure parameters",
                     size.width, size.height);
    }
    return result;
}

// Warns once until reset re-arms it, as a bad scene would otherwise fill the log at frame rate. A
// call without a logger doesn't use up the warning.
void Stitching::Impl::reportRegistrationFailure(const std::string& reason, spdlog::logger* logger) {
    if (!logger || registrationWarned) return;
    registrationWarned = true;
    logger->warn(
        "Panorama stitching could not register all inputs from image content (reason: {}). Ensure neighboring views "
        "overlap and contain distinct visual features. For calibrated fixed cameras, request undistorted outputs and "
        "call setUseInputCalibration(true).",
        reason);
}

std::string describeStitcherStatus(int status) {
    switch (status) {
        case cv::Stitcher::OK:
            return "OK";
        case cv::Stitcher::ERR_NEED_MORE_IMGS:
            return "need more images, too few overlapping features";
        case cv::Stitcher::ERR_HOMOGRAPHY_EST_FAIL:
            return "homography estimation failed";
        case cv::Stitcher::ERR_CAMERA_PARAMS_ADJUST_FAIL:
            return "camera parameters adjustment failed";
        default:
            return "unknown error";
    }
}

// The panorama's pose, derived from its first camera. The camera's R leads from camera to
// panorama, so a leads back, and mm * a goes from panorama to camera to the input's destination
// system; the right factor acts first.
Extrinsics registeredPanoramaExtrinsics(const cv::detail::CameraParams& camera, const ImgTransformation& input) {
    const cv::Matx44f a = transposedRotation(camera.R);
    const auto extrinsics = input.getExtrinsics();
    if (input.isValid() && extrinsics.hasValidRotationMatrix()) {
        const auto m = extrinsics.getTransformationMatrix(false, LengthUnit::CENTIMETER);
        cv::Matx44f mm;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) mm(i, j) = m[i][j];
        Extrinsics result(toMatrix4(mm * a), extrinsics.toCameraSocket, LengthUnit::CENTIMETER);
        result.toDeviceId = extrinsics.toDeviceId;
        return result;
    }
    // Without usable extrinsics the pose is relative to the first camera alone, and AUTO marks
    // that no real socket is meant.
    return Extrinsics(toMatrix4(a), CameraBoardSocket::AUTO, LengthUnit::CENTIMETER);
}

// Builds an intrinsic matrix for the canvas, with the warper scale as focal length. The
// rectangle's corner is subtracted because canvas pixels start at 0 while the warper's coordinates
// may be negative: roi.x = -1500 puts the centre column at 1500.
ImgTransformation panoramaTransformation(const cv::Rect& roi, double scale, CameraModel model,
                                         const Extrinsics& extrinsics) {
    // Equirectangular rows are shifted by a quarter turn: a scale of 1000 gives c = 1570.8, so
    // with roi.y = 1200 the centre row is 370.8. For the other models it is simply -roi.y.
    const double c = model == CameraModel::Equirectangular ? scale * CV_PI / 2.0 : 0.0;
    const auto s = static_cast<float>(scale);
    const ImgTransformation::Matrix3 k{{{s, 0.0f, static_cast<float>(-roi.x)},
                                        {0.0f, s, static_cast<float>(c - roi.y)},
                                        {0.0f, 0.0f, 1.0f}}};
    return ImgTransformation(static_cast<std::uint64_t>(roi.width), static_cast<std::uint64_t>(roi.height), k, model,
                             {}, extrinsics);
}

}  // namespace tavk::node
