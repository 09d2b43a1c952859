/*
 * Filters one round of detection messages, one per input, into a single output message, optionally
 * moving them into a reference image and resolving overlaps between inputs. filterDetectionRound
 * builds a Round whose run method passes one list of candidates through fixed phases: validation
 * and output geometry, label and confidence filtering with remapping, mask weighting, overlap
 * handling, final selection and mask painting. The phases share members and refer to candidates by
 * index, so their order matters and the list may not shrink once weigh has built its index lists.
 * Panorama outputs wrap around horizontally; the seam member describes that wrap and is consulted
 * wherever boxes are compared, merged or split.
 */
#include "imageproc/detfilter/FilterRound.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "imageproc/detfilter/MaskPainting.hpp"
#include "imageproc/detfilter/RoundGeometry.hpp"
#include "tavk/utility/RotatedRectGeometry.hpp"

namespace tavk::impl {

namespace {

using detfilter::Piece;
using detfilter::pixelBox;
using detfilter::Seam;

constexpr float INF = std::numeric_limits<float>::infinity();

// Names one input detection that feeds an output detection. columnMin and columnMax are its extent
// in output pixels, set only when a reference is used. low and high limit the columns to paint as
// fractions of the output width, and stay infinite, meaning no limit, until the box is split at
// the seam.
struct SourceEntry {
    std::uint64_t input = 0;
    std::uint64_t detection = 0;
    float low = -INF;
    float high = INF;
    float columnMin = 0.0f;
    float columnMax = 0.0f;
};

// A detection on its way to the output. After a merge, sources lists the detections of the whole
// group, while detection still carries the keeper's label, confidence and keypoints.
struct Candidate {
    ImgDetection detection;
    RotatedRect box;  // pixels of the image it is expressed in
    std::size_t input = 0;
    std::vector<SourceEntry> sources;
    // Share of the box covered by its input's mask, from 0 to 1; it stays 1 when that input has no
    // mask.
    double weight = 1.0;
    // Inputs that took part, beginning with the candidate's own. Suppressed partners add theirs in
    // both overlap modes, and pieceHasMaskSupport reads the list later.
    std::vector<std::size_t> contributing;
};

struct KeptEntry {
    Candidate candidate;
    // Position in the confidence order, 0 being the most confident. Pieces of one split box share
    // the same rank.
    std::size_t rank = 0;
};

bool isPanoramaModel(CameraModel model) {
    return model == CameraModel::Equirectangular || model == CameraModel::Cylindrical;
}

bool finite(const Point2f& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

double boxArea(const RotatedRect& box) {
    return static_cast<double>(box.size.width) * static_cast<double>(box.size.height);
}

// Rounds halves away from zero.
double roundAway(double v) {
    return std::round(v);
}

class Round {
public:
    // Only references to the arguments are stored, so they must outlive the call to run.
    Round(const std::vector<std::shared_ptr<ImgDetections>>& inputs, const ImgDetectionsFilterConfig& config,
          const std::optional<ImgTransformation>& reference, const std::vector<std::shared_ptr<ImgFrame>>& masks,
          std::vector<MaskRemapCache>& caches)
        : inputs(inputs), config(config), reference(reference), masks(masks), caches(caches) {}

    std::shared_ptr<ImgDetections> run() {
        prepare();
        collect();
        weigh();
        // weigh runs even when overlap is skipped, because select needs the confidence order and
        // the suppressed flags it creates. A single input can never overlap, since candidates are
        // matched only across different inputs.
        if (inputs.size() >= 2 && config.overlapMode != ImgDetectionsFilterConfig::OverlapMode::KEEP_ALL) overlap();
        select();
        paint();
        return output;
    }

private:
    const std::vector<std::shared_ptr<ImgDetections>>& inputs;
    const ImgDetectionsFilterConfig& config;
    const std::optional<ImgTransformation>& reference;
    const std::vector<std::shared_ptr<ImgFrame>>& masks;
    std::vector<MaskRemapCache>& caches;

    std::shared_ptr<ImgDetections> output = std::make_shared<ImgDetections>();
    std::uint64_t outWidth = 0;
    std::uint64_t outHeight = 0;
    // True when a geometry filter is configured or at least one mask is present; pixel boxes are
    // then computed even without a reference.
    bool geometryNeeded = false;
    bool panorama = false;
    // Horizontal wrap of a panorama output: its period in pixels and the window of one period
    // around the principal column. Code here treats a period that is not positive as no wrap.
    Seam seam;
    std::vector<Candidate> candidates;
    // Indexes into candidates, most confident first; equal confidences keep their input order.
    std::vector<std::size_t> confidenceOrder;
    std::vector<bool> suppressed;
    std::vector<KeptEntry> kept;
    std::vector<detfilter::Corners> corners;  // of the candidates, for the overlap phase
    detfilter::Corners imageCorners{};         // of the output image, once the output size is known

    // Returns null when no masks were given or this input has none. The index is valid because
    // prepare rejects a mask list whose length differs from the inputs.
    const ImgFrame* maskOf(std::size_t input) const {
        if (masks.empty()) return nullptr;
        return masks[input].get();
    }

    // Boxes are given by centre and size: a 640 by 480 output is centred on (320, 240).
    RotatedRect outputImage() const {
        const auto w = static_cast<float>(outWidth);
        const auto h = static_cast<float>(outHeight);
        return pixelBox(w / 2.0f, h / 2.0f, w, h, 0.0f);
    }

    // Does the checks that can reject a whole round before any detection is handled, and sets the
    // output size, seam and mask rules that the later phases rely on.
    void prepare() {
        if (inputs.empty()) throw std::invalid_argument("ImgDetectionsFilter requires at least one linked input");
        geometryNeeded = config.hasGeometryFilters() ||
                         std::any_of(masks.begin(), masks.end(), [](const auto& m) { return m != nullptr; });
        if (reference || geometryNeeded) {
            for (const auto& input : inputs) {
                if (!input->transformation || !input->transformation->isValid())
                    throw std::runtime_error("ImgDetectionsFilter requires a valid input ImgTransformation");
                // An input already in the reference geometry needs no remapping, so the two
                // restrictions below do not apply to it.
                if (!reference || input->transformation->isEqualTransformation(*reference)) continue;
                if (isPanoramaModel(input->transformation->getDistortionModel()))
                    throw std::invalid_argument(
                        "ImgDetectionsFilter v1 cannot remap a panorama input to a different transformation");
                if (!input->transformation->extrinsics.hasCompatibleCoordinateSystem(reference->extrinsics))
                    (void)input->transformation->getRotationMatrixTo(*reference);
            }
        }

        std::size_t latest = 0;
        for (std::size_t i = 1; i < inputs.size(); ++i) {
            // The strict comparison lets the lowest input index win when timestamps are equal.
            if (inputs[i]->getTimestamp() > inputs[latest]->getTimestamp()) latest = i;
        }
        output->setBufferMetadataFrom(inputs[latest]);

        // Without a reference the first input's transformation describes the output. If that is
        // missing as well, the output size stays 0 by 0.
        const std::optional<ImgTransformation>& outTransform = reference ? reference : inputs[0]->transformation;
        if (outTransform) {
            output->setTransformation(*outTransform);
            outWidth = outTransform->width;
            outHeight = outTransform->height;
        }
        imageCorners = detfilter::cornersOf(outputImage());

        if (reference) {
            const auto k = reference->getIntrinsicMatrix();
            // Wrapping is modelled only when the image axes are not mixed by the intrinsics, since
            // the seam must be a vertical line at a fixed column.
            panorama = isPanoramaModel(reference->getDistortionModel()) && k[0][1] == 0.0f && k[1][0] == 0.0f &&
                       k[2][0] == 0.0f && k[2][1] == 0.0f;
            if (panorama) {
                // A full turn of 2 pi radians times the horizontal focal length in pixels: a focal
                // length of 100 gives a period of about 628.3. With the principal column at 320
                // the window runs from about 5.8 to 634.2.
                const double period = 2.0 * M_PI * std::abs(static_cast<double>(k[0][0]) / k[2][2]);
                if (std::isfinite(period) && period > 0.0) {
                    const double c = static_cast<double>(k[0][2]) / k[2][2];
                    seam = {period, c - period / 2.0, c + period / 2.0};
                }
            }
        }

        if (masks.empty()) return;
        if (masks.size() != inputs.size()) throw std::invalid_argument("ImgDetectionsFilter source mask count mismatch");
        for (const auto& mask : masks) {
            // A null entry is allowed and means that this input has no mask.
            if (!mask) continue;
            if (mask->getType() != ImgFrame::Type::GRAY8 || mask->getWidth() != outWidth ||
                mask->getHeight() != outHeight || !outTransform ||
                !mask->getTransformation().isEqualTransformation(*outTransform))
                throw std::invalid_argument(
                    "ImgDetectionsFilter source masks must be GRAY8 frames matching the output transformation and "
                    "dimensions");
            const std::uint64_t stride = mask->getStride();
            const std::uint64_t size = mask->getData().size();
            const std::uint64_t offset = mask->fb.p1Offset;
            // The order of these tests matters: a zero stride is caught before the division, and a
            // size below the offset before the unsigned subtraction could wrap. Every row must be
            // present at full stride, so 480 rows of 640 bytes need 307200 bytes after the offset.
            if (stride < mask->getWidth() || stride == 0 || size < offset || (size - offset) / stride < outHeight)
                throw std::invalid_argument("ImgDetectionsFilter source mask payload is too small");
        }
    }

    // Both lists are optional. A keep list that is present but empty rejects every label, and a
    // label found in both lists is rejected.
    bool labelPasses(std::uint32_t label) const {
        if (config.labelsToKeep &&
            std::find(config.labelsToKeep->begin(), config.labelsToKeep->end(), label) == config.labelsToKeep->end())
            return false;
        if (config.labelsToReject && std::find(config.labelsToReject->begin(), config.labelsToReject->end(), label) !=
                                         config.labelsToReject->end())
            return false;
        return true;
    }

    // A minimum of 0 and a maximum of 1 switch the respective test off. The bounds themselves
    // pass: a confidence of 0.5 survives a minimum of 0.5.
    bool confidencePasses(float confidence) const {
        if (config.minConfidence != 0.0f && config.minConfidence > confidence) return false;
        if (config.maxConfidence != 1.0f && confidence > config.maxConfidence) return false;
        return true;
    }

    // Box in output pixels, normalized and written into the detection.
    void writeBox(ImgDetection& detection, const RotatedRect& box) const {
        // The output size divides the coordinates below, so a zero here would store infinite or
        // undefined values.
        if (outWidth == 0 || outHeight == 0)
            throw std::runtime_error("Width and height must be non-zero to denormalize RotatedRect");
        const auto w = static_cast<float>(outWidth);
        const auto h = static_cast<float>(outHeight);
        RotatedRect normalized;
        normalized.center = Point2f(box.center.x / w, box.center.y / h, true);
        normalized.size = Size2f(box.size.width / w, box.size.height / h, true);
        normalized.angle = box.angle;
        detection.setBoundingBox(normalized, static_cast<std::uint32_t>(outWidth), static_cast<std::uint32_t>(outHeight));
    }

    // The flags state explicitly that the stored coordinates are fractions. collect reads the same
    // two flags to decide whether a box is in pixels. A detection without a stored box is left
    // alone.
    static void markStoredNormalized(ImgDetection& detection) {
        if (!detection.boundingBox) return;
        detection.boundingBox->center.normalized = true;
        detection.boundingBox->center.hasNormalized = true;
        detection.boundingBox->size.normalized = true;
        detection.boundingBox->size.hasNormalized = true;
    }

    // Turns each detection that passes the label and confidence filters into a candidate. With a
    // reference the candidate goes through remapIntoReference, which may drop it; without one it
    // is added directly.
    void collect() {
        // The comparison is made once per input, so it is not repeated for each detection.
        std::vector<bool> equalsReference(inputs.size(), false);
        for (std::size_t in = 0; in < inputs.size() && reference; ++in)
            equalsReference[in] = inputs[in]->transformation->isEqualTransformation(*reference);
        std::size_t total = 0;
        for (const auto& input : inputs) total += input->detections.size();
        candidates.reserve(total);
        for (std::size_t in = 0; in < inputs.size(); ++in) {
            const auto& message = *inputs[in];
            for (std::size_t d = 0; d < message.detections.size(); ++d) {
                const ImgDetection& detection = message.detections[d];
                if (!labelPasses(detection.label) || !confidencePasses(detection.confidence)) continue;
                Candidate candidate;
                candidate.detection = detection;
                candidate.input = in;
                // The detection index is the position in the original message, not in the filtered
                // list, so mask painting can still find the source.
                candidate.sources.push_back({in, d});
                candidate.contributing.push_back(in);
                bool countedAsPixels = false;
                if (reference || geometryNeeded) {
                    const RotatedRect stored = detection.getBoundingBox();
                    // A box counts as pixels only if it carries the flag and the flag says so; an
                    // unflagged box is read as normalized.
                    countedAsPixels = detection.boundingBox && detection.boundingBox->center.hasNormalized &&
                                      !detection.boundingBox->center.normalized;
                    const auto& t = *message.transformation;
                    if (t.width == 0 || t.height == 0)
                        throw std::runtime_error("Width and height must be non-zero to denormalize RotatedRect");
                    RotatedRect box = pixelBox(stored.center.x, stored.center.y, stored.size.width, stored.size.height,
                                               stored.angle);
                    // Scaling uses the size of the input's own image, as the box has not been
                    // remapped yet. A centre of 0.5 on a 640 pixel wide input becomes 320.
                    if (!countedAsPixels) {
                        const auto w = static_cast<float>(t.width);
                        const auto h = static_cast<float>(t.height);
                        box.center.x *= w;
                        box.size.width *= w;
                        box.center.y *= h;
                        box.size.height *= h;
                    }
                    detfilter::foldAngle(box);
                    candidate.box = box;
                }
                if (!reference) {
                    candidates.push_back(std::move(candidate));
                    continue;
                }
                remapIntoReference(std::move(candidate), *message.transformation, equalsReference[in], countedAsPixels);
            }
        }
    }

    // Fits an upright box around an outline that may cross the seam. The x values are unwrapped
    // into one continuous run, so the result can extend past the image edge and is split later in
    // select.
    RotatedRect panoramaBox(const std::vector<Point2f>& points) const {
        const double period = seam.period;
        std::vector<double> xs(points.size());
        double total = 0.0;
        xs[0] = points[0].x;
        for (std::size_t i = 1; i < points.size(); ++i) {
            // std::remainder takes the shorter way round. With a period of 1000, going from 990 to
            // 10 is a step of +20, so the second point lands at 1010 instead of jumping back 980.
            const double step = std::remainder(static_cast<double>(points[i].x) - points[i - 1].x, period);
            xs[i] = xs[i - 1] + step;
            total += step;
        }
        // The closing step from the last point to the first completes the loop. An ordinary
        // outline then sums to about 0, while one that encircles a pole sums to about plus or
        // minus one period; half a period separates the cases.
        total += std::remainder(static_cast<double>(points.front().x) - points.back().x, period);
        double x0 = xs[0], x1 = xs[0], y0 = points[0].y, y1 = points[0].y;
        for (std::size_t i = 0; i < points.size(); ++i) {
            x0 = std::min(x0, xs[i]);
            x1 = std::max(x1, xs[i]);
            y0 = std::min(y0, static_cast<double>(points[i].y));
            y1 = std::max(y1, static_cast<double>(points[i].y));
        }
        if (std::abs(total) <= period / 2.0)
            return pixelBox(static_cast<float>((x0 + x1) / 2.0), static_cast<float>((y0 + y1) / 2.0),
                            static_cast<float>(x1 - x0), static_cast<float>(y1 - y0), 0.0f);
        // The outline goes round a pole: the box spans the whole period up to the pole row.
        const auto k = reference->getIntrinsicMatrix();
        const double principalRow = static_cast<double>(k[1][2]) / k[2][2];
        const double centreY = (y0 + y1) / 2.0;
        double pole = 0.0;
        if (reference->getDistortionModel() == CameraModel::Equirectangular) {
            const double quarter = std::abs(static_cast<double>(k[1][1]) / k[2][2]) * M_PI / 2.0;
            // A pole lies a quarter turn from the principal row, and the side is chosen by where
            // the outline is centred. With a vertical focal length of 100 that is about 157 rows
            // above or below.
            pole = centreY < principalRow ? principalRow - quarter : principalRow + quarter;
        } else {
            // A cylindrical image has no pole row, so the box is extended to the top or bottom
            // edge of the output instead.
            pole = principalRow > centreY ? 0.0 : static_cast<double>(outHeight);
        }
        const double top = std::min(pole, y0);
        const double bottom = std::max(pole, y1);
        const double principalColumn = static_cast<double>(k[0][2]) / k[2][2];
        return pixelBox(static_cast<float>(principalColumn), static_cast<float>((top + bottom) / 2.0),
                        static_cast<float>(period), static_cast<float>(bottom - top), 0.0f);
    }

    // Takes the candidate by value and adds it to the list only if it can be placed in the output.
    // Any early return drops the detection silently; nothing is thrown for one that cannot be
    // projected.
    void remapIntoReference(Candidate candidate, const ImgTransformation& from, bool equal, bool countedAsPixels) {
        const ImgTransformation& to = *reference;
        if (!equal) {
            // The output is a panorama but no usable period was found, so outlines could not be
            // unwrapped.
            if (panorama && !(seam.period > 0.0)) return;
            // Straight box edges can become curves in a panorama, so each edge is sampled at 16
            // points, 64 in all. For other models the four corners are enough to fit the box.
            const std::size_t n = isPanoramaModel(to.getDistortionModel()) ? 16 : 1;
            const auto corners = candidate.box.getPoints();
            std::vector<Point2f> points;
            std::vector<std::array<float, 2>> raw;
            for (std::size_t e = 0; e < 4; ++e) {
                const auto& a = corners[e];
                const auto& b = corners[(e + 1) % 4];
                for (std::size_t i = 0; i < n; ++i) {
                    const float t = static_cast<float>(i) / static_cast<float>(n);
                    const Point2f p = from.remapPointTo(to, Point2f(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, false));
                    // One unprojectable outline point discards the whole detection, because no
                    // meaningful box could be fitted to the rest.
                    if (!finite(p)) return;
                    points.push_back(p);
                    raw.push_back({p.x, p.y});
                }
            }
            RotatedRect box;
            if (panorama) {
                box = panoramaBox(points);
            } else if (isPanoramaModel(to.getDistortionModel())) {
                float x0 = raw[0][0], x1 = raw[0][0], y0 = raw[0][1], y1 = raw[0][1];
                for (const auto& p : raw) {
                    x0 = std::min(x0, p[0]);
                    x1 = std::max(x1, p[0]);
                    y0 = std::min(y0, p[1]);
                    y1 = std::max(y1, p[1]);
                }
                box = pixelBox((x0 + x1) / 2.0f, (y0 + y1) / 2.0f, x1 - x0, y1 - y0, 0.0f);
            } else {
                const RotatedRect outer = utility::getOuterRotatedRect(raw);
                box = pixelBox(outer.center.x, outer.center.y, outer.size.width, outer.size.height, outer.angle);
                detfilter::foldAngle(box);
            }
            candidate.box = box;
        }
        // Keypoints go through the remap even when the transformations are equal. One that cannot
        // be projected keeps its old coordinates with confidence 0 and is not removed, so the
        // positions of the other keypoints in the list do not shift.
        if (candidate.detection.keypoints) {
            for (auto& keypoint : candidate.detection.keypoints->keypoints) {
                const Point2f p = from.remapPointTo(
                    to, Point2f(keypoint.imageCoordinates.x, keypoint.imageCoordinates.y, true));
                if (!finite(p)) {
                    keypoint.confidence = 0.0f;
                    continue;
                }
                keypoint.imageCoordinates.x = p.x;
                keypoint.imageCoordinates.y = p.y;
            }
        }
        if (!touchesOutputImage(candidate.box)) return;
        const auto& stored = candidate.detection.boundingBox;
        // A box that needs no change is not rewritten, which spares it the rounding of going to
        // pixels and back. An angle altered by folding counts as a change.
        if (!equal || countedAsPixels || !stored || candidate.box.angle != stored->angle)
            writeBox(candidate.detection, candidate.box);
        markStoredNormalized(candidate.detection);
        const auto outer = candidate.box.getOuterRect();
        // Remembered in unwrapped output pixels, so pieceOf can later work out which columns of
        // this source belong to each piece.
        candidate.sources[0].columnMin = outer[0];
        candidate.sources[0].columnMax = outer[2];
        candidates.push_back(std::move(candidate));
    }

    // Whether any piece of the box, split at the seam, overlaps the output image. A box that
    // does not cross the seam is its own one piece: no list is made for it.
    bool touchesOutputImage(const RotatedRect& box) const {
        if (!detfilter::crossesSeam(box, seam))
            return detfilter::intersectionArea(detfilter::cornersOf(box), imageCorners) > 0.0;
        const RotatedRect image = outputImage();
        const auto pieces = detfilter::splitAtSeam(box, seam);
        return std::any_of(pieces.begin(), pieces.end(),
                           [&](const Piece& piece) { return detfilter::intersectionArea(piece.box, image) > 0.0; });
    }

    // Weighs each candidate by mask coverage, removes those without any, and then builds the index
    // structures used by the remaining phases.
    void weigh() {
        for (auto& candidate : candidates) {
            const ImgFrame* mask = maskOf(candidate.input);
            if (!mask) continue;
            std::size_t count = 0;
            for (const auto& piece : detfilter::splitAtSeam(candidate.box, seam))
                count += detfilter::maskPixelsInside(piece.box, *mask, outWidth, outHeight);
            // Pixels are counted over all pieces of a box that crosses the seam and divided by the
            // whole box area: 300 mask pixels in a 20 by 30 box give 0.5. The cap at 1 covers
            // counts that slightly exceed the area at the edges.
            candidate.weight =
                count == 0 ? 0.0 : std::min(1.0, static_cast<double>(count) / boxArea(candidate.box));
        }
        // This must happen before the index lists are built. Later phases set flags in suppressed
        // instead of erasing, so that indexes stay valid.
        std::erase_if(candidates, [](const Candidate& c) { return c.weight == 0.0; });
        confidenceOrder.resize(candidates.size());
        std::iota(confidenceOrder.begin(), confidenceOrder.end(), 0);
        std::stable_sort(confidenceOrder.begin(), confidenceOrder.end(), [&](std::size_t a, std::size_t b) {
            return candidates[a].detection.confidence > candidates[b].detection.confidence;
        });
        suppressed.assign(candidates.size(), false);
    }

    // Returns the multiple of the period that brings other next to keeper. With a period of 1000,
    // a keeper at 990 and another box at 10, the ratio is -0.98, rounded to -1, and the shift is
    // +1000, which puts the box at 1010.
    double shiftTowards(const RotatedRect& other, const RotatedRect& keeper) const {
        if (!(seam.period > 0.0)) return 0.0;
        return -roundAway((static_cast<double>(other.center.x) - keeper.center.x) / seam.period) * seam.period;
    }

    double iou(std::size_t keeper, std::size_t other) const {
        const RotatedRect& k = candidates[keeper].box;
        const RotatedRect& o = candidates[other].box;
        double overlapArea = 0.0;
        if (seam.period > 0.0) {
            const double toward = shiftTowards(o, k);
            // Besides the nearest copy, the copies one period to either side are added, because a
            // wide box can overlap the keeper at both of its ends.
            for (const double s : {-seam.period, 0.0, seam.period})
                overlapArea += detfilter::intersectionArea(corners[keeper], detfilter::shifted(corners[other], toward + s));
        } else {
            overlapArea = detfilter::intersectionArea(corners[keeper], corners[other]);
        }
        const double denominator = boxArea(k) + boxArea(o) - overlapArea;
        // Two boxes without area give 0 here instead of a division by zero.
        return denominator > 0.0 ? overlapArea / denominator : 0.0;
    }

    // Greedy matching: the strongest unvisited candidate becomes a keeper and takes at most one
    // partner of the same label from every other input. Partners are suppressed, so a detection
    // belongs to one group only.
    void overlap() {
        std::vector<std::size_t> priority = confidenceOrder;
        // Mask coverage comes first. The stable sort over confidenceOrder leaves confidence to
        // decide ties, so without masks, when each weight is 1, this is simply the confidence
        // order.
        std::stable_sort(priority.begin(), priority.end(),
                         [&](std::size_t a, std::size_t b) { return candidates[a].weight > candidates[b].weight; });
        std::vector<bool> visited(candidates.size(), false);
        corners.clear();
        for (const auto& candidate : candidates) corners.push_back(detfilter::cornersOf(candidate.box));
        for (const std::size_t k : priority) {
            if (visited[k]) continue;
            visited[k] = true;
            std::vector<std::size_t> group{k};
            for (std::size_t other = 0; other < inputs.size(); ++other) {
                // Detections from the same input are never matched with each other, however much
                // they overlap.
                if (other == candidates[k].input) continue;
                std::optional<std::size_t> best;
                double bestIou = -std::numeric_limits<double>::infinity();
                for (const std::size_t c : confidenceOrder) {
                    if (candidates[c].input != other || visited[c] ||
                        candidates[c].detection.label != candidates[k].detection.label)
                        continue;
                    const double value = iou(k, c);
                    // Both comparisons are strict: an overlap equal to the threshold is no match,
                    // and between equal overlaps the more confident candidate stays.
                    if (value > config.overlapIouThreshold && value > bestIou) {
                        best = c;
                        bestIou = value;
                    }
                }
                if (!best) continue;
                visited[*best] = true;
                suppressed[*best] = true;
                group.push_back(*best);
                candidates[k].contributing.push_back(other);
            }
            // In the other overlap mode the keeper's own box is left as it is, and its partners
            // are only dropped.
            if (config.overlapMode == ImgDetectionsFilterConfig::OverlapMode::MERGE && group.size() >= 2) {
                merge(group);
                corners[k] = detfilter::cornersOf(candidates[k].box);
            }
        }
    }

    // Replaces the keeper's box by the weighted mean of the group; the first index must be the
    // keeper. Its confidence is not changed, so the ranks taken from confidenceOrder remain valid.
    void merge(const std::vector<std::size_t>& group) {
        Candidate& keeper = candidates[group.front()];
        // If every confidence is 0, the products would sum to 0 and the division below would fail.
        // Mask weights alone are used then; they are above 0, as weigh removed the rest.
        const bool useConfidence = std::any_of(group.begin(), group.end(), [&](std::size_t m) {
            return candidates[m].detection.confidence != 0.0f;
        });
        std::vector<double> weights;
        double sum = 0.0;
        for (const std::size_t m : group) {
            // Confidence times coverage: 0.8 with weight 1.0 and 0.6 with weight 0.5 give 0.8 and
            // 0.3, so the keeper counts for about 73 percent.
            const double w = useConfidence ? candidates[m].detection.confidence * candidates[m].weight
                                           : candidates[m].weight;
            weights.push_back(w);
            sum += w;
        }
        const double a = keeper.box.angle;
        double cx = 0, cy = 0, width = 0, height = 0, angle = 0;
        for (std::size_t i = 0; i < group.size(); ++i) {
            const Candidate& member = candidates[group[i]];
            const double weight = weights[i] / sum;
            const double g = shiftTowards(member.box, keeper.box);
            double m = member.box.angle;
            double w = member.box.size.width;
            double h = member.box.size.height;
            // A box turned by 90 degrees with its sides swapped is the same box. Each member is
            // brought within 45 degrees of the keeper before averaging: with a keeper at 0, a 10
            // by 40 box at 80 degrees becomes 40 by 10 at -10. Averaging the raw values would mix
            // widths with heights.
            while (m - a > 45.0) {
                m -= 90.0;
                std::swap(w, h);
            }
            while (m - a < -45.0) {
                m += 90.0;
                std::swap(w, h);
            }
            // The centre is moved by whole periods first; otherwise boxes on both sides of the
            // seam would average to a point in the middle of the image.
            cx += weight * (member.box.center.x + g);
            cy += weight * member.box.center.y;
            width += weight * w;
            height += weight * h;
            angle += weight * m;
            // The keeper's own sources are already in its list.
            if (i == 0) continue;
            for (auto entry : member.sources) {
                // The column extents move with the box, so they stay in the same unwrapped
                // coordinates as the merged one.
                entry.columnMin = static_cast<float>(entry.columnMin + g);
                entry.columnMax = static_cast<float>(entry.columnMax + g);
                keeper.sources.push_back(entry);
            }
        }
        RotatedRect merged = pixelBox(static_cast<float>(cx), static_cast<float>(cy), static_cast<float>(width),
                                      static_cast<float>(height), static_cast<float>(angle));
        detfilter::foldAngle(merged);
        keeper.box = merged;
        writeBox(keeper.detection, merged);
    }

    // Limits are inclusive and apply to the box's own sides in pixels, not to the upright
    // rectangle around a rotated box. select calls this before the split, so a box crossing the
    // seam is judged by its full size.
    bool sizeFails(const RotatedRect& box) const {
        const float w = box.size.width;
        const float h = box.size.height;
        const float area = w * h;
        return config.minArea > area || area > config.maxArea || config.minWidth > w || w > config.maxWidth ||
               config.minHeight > h || h > config.maxHeight;
    }

    // A piece survives if at least one contributing input has mask pixels in it. An input without
    // a mask supports any piece.
    bool pieceHasMaskSupport(const Candidate& candidate, const RotatedRect& piece) const {
        if (masks.empty()) return true;
        for (const std::size_t in : candidate.contributing) {
            const ImgFrame* mask = maskOf(in);
            if (!mask || detfilter::maskPixelsInside(piece, *mask, outWidth, outHeight) > 0) return true;
        }
        return false;
    }

    // Makes an independent detection for one side of the seam, with its own box and with source
    // limits cut to that side.
    Candidate pieceOf(const Candidate& candidate, const Piece& piece) const {
        Candidate copy = candidate;
        copy.box = piece.box;
        writeBox(copy.detection, piece.box);
        markStoredNormalized(copy.detection);
        copy.sources.clear();
        for (const auto& entry : candidate.sources) {
            // The source's extent is moved along with the piece and cut to the window. With a
            // window of 0 to 1000, an output width of 1000 and a source from 950 to 1050, a shift
            // of 0 gives 0.95 to 1.0, and a shift of -1000 gives 0 to 0.05. A source that ends up
            // entirely outside is left out of this piece.
            const double lo = std::max(piece.shift + entry.columnMin, seam.windowStart);
            const double hi = std::min(piece.shift + entry.columnMax, seam.windowEnd);
            if (lo > hi) continue;
            SourceEntry rebuilt = entry;
            rebuilt.low = static_cast<float>(lo / static_cast<double>(outWidth));
            rebuilt.high = static_cast<float>(hi / static_cast<double>(outWidth));
            copy.sources.push_back(rebuilt);
        }
        if (copy.detection.keypoints) {
            for (auto& keypoint : copy.detection.keypoints->keypoints) {
                const float x = keypoint.imageCoordinates.x;
                // Only the column is compared. Keypoints on the other side stay in the list with
                // confidence 0, so every piece has the same keypoint layout.
                if (x < copy.detection.xmin || x > copy.detection.xmax) keypoint.confidence = 0.0f;
            }
        }
        return copy;
    }

    // All four corners must lie within the region, edges included. Written as a negated test, it
    // also rejects corners that are not a number.
    bool insideRegion(const RotatedRect& box) const {
        const Rect& roi = *config.regionOfInterest;
        for (const auto& p : box.getPoints()) {
            if (!(roi.x <= p.x && p.x <= roi.x + roi.width && roi.y <= p.y && p.y <= roi.y + roi.height)) return false;
        }
        return true;
    }

    // Applies the size, region and count limits, splits boxes at the seam and fixes the final
    // order of the output detections.
    void select() {
        std::vector<std::size_t> rankOf(candidates.size());
        // Inverts the order: with confidenceOrder {2, 0, 1}, candidate 2 gets rank 0, candidate 0
        // rank 1 and candidate 1 rank 2.
        for (std::size_t r = 0; r < confidenceOrder.size(); ++r) rankOf[confidenceOrder[r]] = r;
        const RotatedRect image = outputImage();
        kept.reserve(candidates.size());
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (suppressed[i]) continue;
            Candidate& candidate = candidates[i];
            if (geometryNeeded && sizeFails(candidate.box)) continue;
            if (!detfilter::crossesSeam(candidate.box, seam)) {
                // Its own single piece: moved into the kept list, as nothing reads it after this.
                if (geometryNeeded && config.regionOfInterest && !insideRegion(candidate.box)) continue;
                kept.push_back({std::move(candidate), rankOf[i]});
                continue;
            }
            std::vector<Candidate> pieces;
            for (const auto& part : detfilter::splitAtSeam(candidate.box, seam)) {
                // Pieces beyond the output image are dropped first, so they cannot fail the region
                // test for the rest.
                if (!(detfilter::intersectionArea(part.box, image) > 0.0)) continue;
                if (!pieceHasMaskSupport(candidate, part.box)) continue;
                pieces.push_back(pieceOf(candidate, part));
            }
            if (pieces.empty()) continue;
            // The pieces stand or fall together: one surviving piece outside the region discards
            // the whole detection.
            if (geometryNeeded && config.regionOfInterest &&
                !std::all_of(pieces.begin(), pieces.end(), [&](const Candidate& p) { return insideRegion(p.box); }))
                continue;
            for (auto& piece : pieces) kept.push_back({std::move(piece), rankOf[i]});
        }
        // The limit counts output entries, so a split box uses up one per piece and can lose one
        // of them. When the limit covers the list, this step is skipped, which also keeps the
        // index order[j] in range.
        if (config.maxDetections && *config.maxDetections < kept.size()) {
            std::vector<std::size_t> order(kept.size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return kept[a].rank < kept[b].rank; });
            std::vector<bool> keep(kept.size(), false);
            // Marking entries instead of taking them in rank order leaves the survivors in their
            // original input order.
            for (std::size_t j = 0; j < *config.maxDetections; ++j) keep[order[j]] = true;
            std::vector<KeptEntry> survivors;
            for (std::size_t j = 0; j < kept.size(); ++j)
                if (keep[j]) survivors.push_back(std::move(kept[j]));
            kept = std::move(survivors);
        }
        if (config.sortByConfidence) {
            // The stable sort keeps input order for equal confidences and the pieces of a box in
            // their split order.
            std::stable_sort(kept.begin(), kept.end(), [](const KeptEntry& a, const KeptEntry& b) {
                return a.candidate.detection.confidence > b.candidate.detection.confidence;
            });
        }
        output->detections.reserve(kept.size());
        for (const auto& entry : kept) output->detections.push_back(entry.candidate.detection);
    }

    // Index i must match the position in output->detections. select fills that list from the final
    // kept list, so kept may not be reordered between the two phases.
    void paint() {
        std::vector<detfilter::MaskShare> shares;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            // A merged detection contributes one share per source, so the masks of all its members
            // are painted under the same output index.
            for (const auto& source : kept[i].candidate.sources)
                shares.push_back({source.input, source.detection, i, source.low, source.high});
        }
        detfilter::paintOutputMask(*output, inputs, reference, outWidth, outHeight, shares, caches);
    }
};

}  // namespace

// Inputs are required; reference, masks and caches are each optional, and an empty mask list means
// that no masks are used. Problems with the round as a whole are reported by exceptions.
std::shared_ptr<ImgDetections> filterDetectionRound(const std::vector<std::shared_ptr<ImgDetections>>& inputs,
                                                    const ImgDetectionsFilterConfig& config,
                                                    const std::optional<ImgTransformation>& reference,
                                                    const std::vector<std::shared_ptr<ImgFrame>>& masks,
                                                    std::vector<MaskRemapCache>* caches) {
    std::vector<MaskRemapCache> temporary;
    // Without a caller's list the caches live only for this call. A caller that passes its own
    // keeps one entry per input between rounds; resize retains the existing entries and drops the
    // surplus when there are fewer inputs.
    std::vector<MaskRemapCache>& list = caches ? *caches : temporary;
    list.resize(inputs.size());
    return Round(inputs, config, reference, masks, list).run();
}

}  // namespace tavk::impl
