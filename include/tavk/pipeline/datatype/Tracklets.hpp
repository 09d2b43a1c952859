#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tavk/common/ImgTransformation.hpp"
#include "tavk/common/LengthUnit.hpp"
#include "tavk/common/Point3f.hpp"
#include "tavk/common/Rect.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// One tracked object.
struct TAVK_API Tracklet {
    /// State of a tracklet in the current frame.
    enum class TrackingStatus : std::int32_t {
        NEW = 0,      ///< not yet confirmed
        TRACKED = 1,  ///< matched in the current frame
        LOST = 2,     ///< tracked before, no match now
        REMOVED = 3,  ///< no longer tracked
    };

    Rect roi;                                      ///< Region of the object in the message's image.
    std::int32_t id = 0;                           ///< Tracklet id, kept while the object is tracked.
    std::int32_t label = 0;                        ///< Class label of the object.
    std::int32_t age = 0;                          ///< Age of the tracklet, in frames.
    TrackingStatus status = TrackingStatus::LOST;  ///< Tracking state (LOST in a new record).
    ImgDetection srcImgDetection;                  ///< The detection the tracklet was last matched to.
    Point3f spatialCoordinates;                    ///< 3-D position, in the message's length unit.
    std::optional<Point3f> velocity;               ///< 3-D velocity estimate, when the tracker gives one.
    std::optional<float> speed;                    ///< Speed estimate, when the tracker gives one.

    /// Re-expresses the tracklet in `target`'s image; `unit` is that of its spatial values.
    void transform(const ImgTransformation& source, const ImgTransformation& target, LengthUnit unit);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Tracklet, roi, id, label, age, status, srcImgDetection, spatialCoordinates, velocity, speed)
};

/// Name of a tracking status: "NEW", "TRACKED", "LOST", "REMOVED", or "UNKNOWN" for another value.
TAVK_API std::string toString(Tracklet::TrackingStatus status);
/// Writes the status's name (`toString`), so `std::cout << tracklet.status` prints no number.
TAVK_API std::ostream& operator<<(std::ostream& out, Tracklet::TrackingStatus status);

/// Output of an object tracker (DatatypeEnum 18). On the wire the tracklets come first and the
/// Buffer members follow the transformation, sequence number last.
class TAVK_API Tracklets : public Buffer, public TransformableCRTP<Tracklets> {
public:
    std::vector<Tracklet> tracklets;           ///< The tracked objects.
    LengthUnit unit = LengthUnit::MILLIMETER;  ///< Unit of the spatial coordinates and velocities.

    Tracklets() = default;
    ~Tracklets() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Tracklets; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(Tracklets, tracklets, transformation, ts, tsDevice, tsSystem, sequenceNum, unit)

protected:
    /// Throws "Source transformation is not set, cannot transform tracklets." without one.
    void transformToInternal(const ImgTransformation& target) override;
};

/// Run-time command of a tracker: the tracklet ids to drop (DatatypeEnum 38).
class TAVK_API ObjectTrackerConfig : public Buffer {
public:
    std::vector<std::int32_t> trackletIdsToRemove;  ///< Ids of the tracklets the tracker must drop.

    ObjectTrackerConfig() = default;
    ~ObjectTrackerConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ObjectTrackerConfig; }

    /// Appends one id to drop.
    ObjectTrackerConfig& forceRemoveID(std::int32_t id);
    /// Appends the ids, in order, after those already listed.
    ObjectTrackerConfig& forceRemoveIDs(const std::vector<std::int32_t>& ids);

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ObjectTrackerConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     trackletIdsToRemove)
};

}  // namespace tavk
