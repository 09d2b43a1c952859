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
    enum class TrackingStatus : std::int32_t {
        NEW = 0,      ///< not yet confirmed
        TRACKED = 1,  ///< matched in the current frame
        LOST = 2,     ///< tracked before, no match now
        REMOVED = 3,  ///< no longer tracked
    };

    Rect roi;
    std::int32_t id = 0;
    std::int32_t label = 0;
    std::int32_t age = 0;
    TrackingStatus status = TrackingStatus::LOST;
    ImgDetection srcImgDetection;
    Point3f spatialCoordinates;
    std::optional<Point3f> velocity;
    std::optional<float> speed;

    /// Re-expresses the tracklet in `target`'s image; `unit` is that of its spatial values.
    void transform(const ImgTransformation& source, const ImgTransformation& target, LengthUnit unit);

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
    std::vector<Tracklet> tracklets;
    LengthUnit unit = LengthUnit::MILLIMETER;

    Tracklets() = default;
    ~Tracklets() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::Tracklets; }

    std::string str() const;
    TAVK_MEMBER_LIST(Tracklets, tracklets, transformation, ts, tsDevice, tsSystem, sequenceNum, unit)

protected:
    /// Throws "Source transformation is not set, cannot transform tracklets." without one.
    void transformToInternal(const ImgTransformation& target) override;
};

/// Run-time command of a tracker: the tracklet ids to drop (DatatypeEnum 38).
class TAVK_API ObjectTrackerConfig : public Buffer {
public:
    std::vector<std::int32_t> trackletIdsToRemove;

    ObjectTrackerConfig() = default;
    ~ObjectTrackerConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::ObjectTrackerConfig; }

    ObjectTrackerConfig& forceRemoveID(std::int32_t id);
    ObjectTrackerConfig& forceRemoveIDs(const std::vector<std::int32_t>& ids);

    std::string str() const;
    TAVK_MEMBER_LIST(ObjectTrackerConfig, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem,
                     trackletIdsToRemove)
};

}  // namespace tavk
