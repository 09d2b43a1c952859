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
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float minx = 0, miny = 0, minz = 0;
    float maxx = 0, maxy = 0, maxz = 0;
    std::uint32_t instanceNum = 0;
    bool color = false;

    /// Empty payload, a default transformation present.
    PointCloudData();
    PointCloudData(const PointCloudData&) = default;  // shares the payload memory
    PointCloudData& operator=(const PointCloudData&) = default;
    ~PointCloudData() override;

    /// The payload becomes the points (a new memory for this message only); the colour flag
    /// follows. Size and bounds are not touched.
    PointCloudData& setPoints(const std::vector<Point3f>& points);
    PointCloudData& setPointsRGB(const std::vector<Point3fRGBA>& points);
    /// x, y, z of every whole record; colour bytes are dropped.
    std::vector<Point3f> getPoints() const;
    /// Throws std::runtime_error "PointCloudData does not contain color data" for a plain cloud.
    std::vector<Point3fRGBA> getPointsRGB() const;
    /// Bounds from the payload's points; all zero for an empty cloud.
    PointCloudData& updateBoundingBox();

    PointCloudData& setWidth(std::uint32_t value);
    PointCloudData& setHeight(std::uint32_t value);
    PointCloudData& setSize(std::uint32_t newWidth, std::uint32_t newHeight);
    PointCloudData& setSize(std::pair<std::uint32_t, std::uint32_t> size);
    PointCloudData& setInstanceNum(std::uint32_t value);
    PointCloudData& setMinX(float value);
    PointCloudData& setMinY(float value);
    PointCloudData& setMinZ(float value);
    PointCloudData& setMaxX(float value);
    PointCloudData& setMaxY(float value);
    PointCloudData& setMaxZ(float value);
    PointCloudData& setColor(bool value);
    std::uint32_t getWidth() const { return width; }
    std::uint32_t getHeight() const { return height; }
    std::uint32_t getInstanceNum() const { return instanceNum; }
    float getMinX() const { return minx; }
    float getMinY() const { return miny; }
    float getMinZ() const { return minz; }
    float getMaxX() const { return maxx; }
    float getMaxY() const { return maxy; }
    float getMaxZ() const { return maxz; }
    bool isColor() const { return color; }
    bool isOrganized() const { return height > 1; }
    bool isSparse() const { return height < 2; }
    /// Always throws std::logic_error: organization follows width and height.
    [[noreturn]] PointCloudData& setSparse(bool value);

    /// Throws std::runtime_error "Transformation is not set" when there is none.
    const ImgTransformation& getTransformation() const;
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
