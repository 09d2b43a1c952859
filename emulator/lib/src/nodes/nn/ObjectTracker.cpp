// The object tracker placed on the device: a simple stand-in for the device's tracker. Each
// detection (above the threshold, of a tracked label) joins the live track of its label it
// overlaps most (IoU of at least 0.3) or starts a NEW track with the next id. Statuses follow the
// tracklet lifecycle: a NEW track matched until its age reaches the birth threshold becomes
// TRACKED, a missed NEW track is REMOVED, a missed TRACKED track is LOST until matched again,
// and one unseen for more than the maximum lifespan, or named by a configuration, is REMOVED.
// A REMOVED track is reported once, then forgotten. Boxes stay in the detections' coordinates.
#include <algorithm>
#include <chrono>
#include <utility>

#include "runtime/NodeRegistry.hpp"
#include "tavk/emulator/PipelineRuntime.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/pipeline/datatype/SpatialImgDetections.hpp"
#include "tavk/pipeline/datatype/Tracklets.hpp"
#include "tavk/properties/TrackingProperties.hpp"

namespace tavk::emulator {
namespace {

constexpr float kMinIou = 0.3f;
using Status = Tracklet::TrackingStatus;

float iou(const Rect& a, const Rect& b) {
    const float w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const float h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    if (w <= 0.0f || h <= 0.0f) return 0.0f;
    const float inter = w * h;
    return inter / (a.width * a.height + b.width * b.height - inter);
}

struct Track {
    Tracklet tracklet;
    std::uint32_t unseen = 0;
};

class ObjectTrackerNode : public EmulatedNode {
public:
    ObjectTrackerNode(const NodeObjInfo& info, NodeContext& context)
        : EmulatedNode(info, context), properties(decodeProperties<ObjectTrackerProperties>()) {}

private:
    void run() override {
        const auto frames = input("inputTrackerFrame");
        const auto detectionsInput = input("inputDetections");
        const auto configs = input("inputConfig");
        while (!stopping()) {
            const auto message = detectionsInput->pop(std::chrono::milliseconds(50));
            if (!message) continue;
            std::vector<ImgDetection> detections;
            std::vector<Point3f> points;
            std::shared_ptr<Buffer> source = std::dynamic_pointer_cast<Buffer>(message);
            if (const auto plain = std::dynamic_pointer_cast<ImgDetections>(message)) {
                detections = plain->detections;
                points.assign(detections.size(), Point3f());
            } else if (const auto spatial = std::dynamic_pointer_cast<SpatialImgDetections>(message)) {
                for (const auto& d : spatial->detections) {
                    detections.push_back(d.getImgDetection());
                    points.push_back(d.spatialCoordinates);
                }
            } else {
                continue;
            }
            std::shared_ptr<ImgFrame> frame;
            while (const auto next = frames->tryPop()) frame = std::dynamic_pointer_cast<ImgFrame>(next);
            std::erase_if(tracks, [](const Track& t) { return t.tracklet.status == Status::REMOVED; });
            while (const auto next = configs->tryPop())
                if (const auto config = std::dynamic_pointer_cast<ObjectTrackerConfig>(next)) remove(config->trackletIdsToRemove);
            step(detections, points);
            auto out = std::make_shared<Tracklets>();
            out->setBufferMetadataFrom(source.get());
            for (const auto& track : tracks) out->tracklets.push_back(track.tracklet);
            context.runtime.count("ObjectTracker:rounds");
            send("out", out);
            send("passthroughDetections", message);
            if (frame) send("passthroughTrackerFrame", frame);
        }
    }

    void step(const std::vector<ImgDetection>& detections, const std::vector<Point3f>& points) {
        const auto& labels = properties.detectionLabelsToTrack;
        std::vector<bool> matched(tracks.size(), false);
        for (std::size_t i = 0; i < detections.size(); ++i) {
            const auto& d = detections[i];
            if (!(d.confidence >= properties.trackerThreshold)) continue;
            if (!labels.empty() && std::find(labels.begin(), labels.end(), d.label) == labels.end()) continue;
            const Rect box(d.xmin, d.ymin, d.xmax - d.xmin, d.ymax - d.ymin, true);
            std::size_t best = tracks.size();
            float bestIou = kMinIou;
            for (std::size_t t = 0; t < tracks.size(); ++t) {
                if (matched[t] || tracks[t].tracklet.status == Status::REMOVED ||
                    tracks[t].tracklet.label != static_cast<std::int32_t>(d.label))
                    continue;
                const float overlap = iou(tracks[t].tracklet.roi, box);
                if (overlap >= bestIou) {
                    bestIou = overlap;
                    best = t;
                }
            }
            const bool created = best == tracks.size();
            if (created) {
                Track fresh;
                fresh.tracklet.id = nextId++;
                fresh.tracklet.label = static_cast<std::int32_t>(d.label);
                fresh.tracklet.status = Status::NEW;
                tracks.push_back(fresh);
                matched.push_back(false);
            }
            matched[best] = true;
            auto& track = tracks[best];
            auto& status = track.tracklet.status;
            if (!created) {
                if (status == Status::LOST) status = Status::TRACKED;
                if (status == Status::NEW && std::cmp_greater_equal(track.tracklet.age + 1, properties.trackletBirthThreshold))
                    status = Status::TRACKED;
            }
            track.unseen = 0;
            track.tracklet.roi = box;
            track.tracklet.srcImgDetection = d;
            track.tracklet.spatialCoordinates = points[i];
            ++track.tracklet.age;
        }
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            auto& track = tracks[t];
            auto& status = track.tracklet.status;
            if (matched[t] || status == Status::REMOVED) continue;
            ++track.unseen;
            if (status == Status::NEW) status = Status::REMOVED;
            if (status == Status::TRACKED) status = Status::LOST;
            if (track.unseen > properties.trackletMaxLifespan) status = Status::REMOVED;
        }
    }

    // A configuration's ids are removed at once: reported REMOVED by this round, then forgotten.
    void remove(const std::vector<std::int32_t>& ids) {
        for (auto& track : tracks)
            if (std::find(ids.begin(), ids.end(), track.tracklet.id) != ids.end()) track.tracklet.status = Status::REMOVED;
    }

    const ObjectTrackerProperties properties;
    std::vector<Track> tracks;
    std::int32_t nextId = 0;
};

}  // namespace

void registerObjectTracker() {
    registerEmulatedNode<ObjectTrackerNode>("ObjectTracker");
}

}  // namespace tavk::emulator
