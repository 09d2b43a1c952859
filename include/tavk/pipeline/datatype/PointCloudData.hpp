#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tavk/common/Point3f.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/Transformable.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

// PCL types are only declared here: the conversions below are defined in the library, and
// callers include tavk/pipeline/datatype/PointCloudDataPcl.hpp (which brings PCL's headers) to
// use them.
namespace pcl {
struct PointXYZ;
struct PointXYZRGB;
template <typename PointT>
class PointCloud;
}  // namespace pcl

namespace tavk {

/// A point cloud. The points are the payload, packed little-endian: 12-byte Point3f records,
/// or 16-byte Point3fRGBA records when `color` is set; an organized cloud holds width x height
/// points in row order.
class TAVK_API PointCloudData : public Buffer, public TransformableCRTP<PointCloudData>, public ProtoSerializable {
public:
    std::uint32_t width = 0;   ///< Points per row (the point count for a one-row cloud).
    std::uint32_t height = 0;  ///< Rows: 1 for an unorganized cloud, the depth rows for an organized one.
    /// @var minx
    /// Smallest x of the points' bounding box, in the cloud's length unit.
    /// @var miny
    /// Smallest y of the bounding box.
    /// @var minz
    /// Smallest z of the bounding box.
    float minx = 0, miny = 0, minz = 0;
    /// @var maxx
    /// Largest x of the bounding box.
    /// @var maxy
    /// Largest y of the bounding box.
    /// @var maxz
    /// Largest z of the bounding box.
    float maxx = 0, maxy = 0, maxz = 0;
    std::uint32_t instanceNum = 0;  ///< Instance number (board socket) of the depth camera the cloud comes from.
    bool color = false;             ///< True when the payload holds coloured 16-byte records.

    /// Empty payload, a default transformation present.
    PointCloudData();
    /// A copy that shares the payload memory.
    PointCloudData(const PointCloudData&) = default;  // shares the payload memory
    /// Copies the members; the payload memory is shared.
    PointCloudData& operator=(const PointCloudData&) = default;
    ~PointCloudData() override;

    /// The payload becomes the points (a new memory for this message only); the colour flag
    /// follows. Size and bounds are not touched.
    PointCloudData& setPoints(const std::vector<Point3f>& points);
    /// As setPoints, with coloured 16-byte records; the colour flag is set.
    PointCloudData& setPointsRGB(const std::vector<Point3fRGBA>& points);
    /// x, y, z of every whole record; colour bytes are dropped.
    std::vector<Point3f> getPoints() const;
    /// Throws std::runtime_error "PointCloudData does not contain color data" for a plain cloud.
    std::vector<Point3fRGBA> getPointsRGB() const;
    /// Bounds from the payload's points; all zero for an empty cloud.
    PointCloudData& updateBoundingBox();

    /// Sets the points per row.
    PointCloudData& setWidth(std::uint32_t value);
    /// Sets the number of rows.
    PointCloudData& setHeight(std::uint32_t value);
    /// Sets points per row and rows.
    PointCloudData& setSize(std::uint32_t newWidth, std::uint32_t newHeight);
    /// As setSize(width, height), from a (width, height) pair.
    PointCloudData& setSize(std::pair<std::uint32_t, std::uint32_t> size);
    /// Sets the instance number of the source camera.
    PointCloudData& setInstanceNum(std::uint32_t value);
    /// Sets the bounding box's smallest x.
    PointCloudData& setMinX(float value);
    /// Sets the bounding box's smallest y.
    PointCloudData& setMinY(float value);
    /// Sets the bounding box's smallest z.
    PointCloudData& setMinZ(float value);
    /// Sets the bounding box's largest x.
    PointCloudData& setMaxX(float value);
    /// Sets the bounding box's largest y.
    PointCloudData& setMaxY(float value);
    /// Sets the bounding box's largest z.
    PointCloudData& setMaxZ(float value);
    /// Sets the colour flag only; the payload is not converted.
    PointCloudData& setColor(bool value);
    /// Points per row.
    std::uint32_t getWidth() const { return width; }
    /// Number of rows.
    std::uint32_t getHeight() const { return height; }
    /// Instance number of the source camera.
    std::uint32_t getInstanceNum() const { return instanceNum; }
    /// The bounding box's smallest x, in the cloud's length unit.
    float getMinX() const { return minx; }
    /// The bounding box's smallest y.
    float getMinY() const { return miny; }
    /// The bounding box's smallest z.
    float getMinZ() const { return minz; }
    /// The bounding box's largest x.
    float getMaxX() const { return maxx; }
    /// The bounding box's largest y.
    float getMaxY() const { return maxy; }
    /// The bounding box's largest z.
    float getMaxZ() const { return maxz; }
    /// True when the points carry colour.
    bool isColor() const { return color; }
    /// True when the cloud has more than one row (one point per depth pixel).
    bool isOrganized() const { return height > 1; }
    /// True when the cloud is a single row (or empty).
    bool isSparse() const { return height < 2; }
    /// Always throws std::logic_error: organization follows width and height.
    [[noreturn]] PointCloudData& setSparse(bool value);

    /// Throws std::runtime_error "Transformation is not set" when there is none.
    const ImgTransformation& getTransformation() const;
    /// Sets the transformation of the depth image the cloud was computed from.
    PointCloudData& setTransformation(const ImgTransformation& value);
    /// A copy with points and transformation unchanged.
    std::shared_ptr<PointCloudData> transformTo(const ImgTransformation& target) const;

    /// A new PCL cloud of the points (colour dropped) with this message's width and height, dense
    /// when the message is not organized. Throws std::runtime_error when width x height is not
    /// the number of whole records.
    std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> getPclData() const;
    /// As getPclData with r, g, b (alpha 255). Throws std::runtime_error "PointCloudData does not
    /// contain color data" for a plain cloud.
    std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>> getPclDataRGB() const;
    /// The cloud's points become 12-byte records, width and height the cloud's; the colour flag is
    /// cleared. Throws std::invalid_argument "Input cloud is null" for an empty pointer, and when
    /// the cloud's width x height is not its point count.
    void setPclData(const std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>>& cloud);
    /// As the XYZ form: the colours are dropped, the colour flag is cleared.
    void setPclData(const std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>>& cloud);
    /// The cloud's points become 16-byte records with alpha 255; the colour flag is set.
    void setPclDataRGB(const std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>>& cloud);

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::PointCloudData; }
    std::vector<std::uint8_t> serializeProto(bool metadataOnly = false) const override;
    void deserializeProto(const std::vector<std::uint8_t>& bytes) override;
    SchemaPair serializeSchema() const override;
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(PointCloudData, width, height, minx, miny, minz, maxx, maxy, maxz, instanceNum, color,
                     transformation, ts, tsDevice, tsSystem, sequenceNum)

protected:
    void transformToInternal(const ImgTransformation&) override {}
};

}  // namespace tavk
