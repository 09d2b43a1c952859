// PointCloudData to and from PCL clouds; the only file of the library that includes PCL.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "tavk/pipeline/datatype/PointCloudData.hpp"

namespace tavk {

namespace {

// These must match the record sizes in PointCloud.cpp, which reads and writes the same payload.
constexpr std::size_t PLAIN_RECORD = 12;
constexpr std::size_t COLOR_RECORD = 16;

// Makes a cloud with the message's dimensions and count default points for the caller to fill. The
// product is widened to 64 bits first: 65536 x 65536 would wrap to 0 in 32 bits and pass for an
// empty payload.
template <class Point>
std::shared_ptr<pcl::PointCloud<Point>> emptyCloud(const PointCloudData& message, std::size_t count) {
    // PCL clouds hold width x height points; a message that disagrees with its own payload
    // would give a cloud PCL's algorithms index out of range.
    if (static_cast<std::uint64_t>(message.getWidth()) * message.getHeight() != count)
        throw std::runtime_error("PointCloudData size " + std::to_string(message.getWidth()) + " x " +
                                 std::to_string(message.getHeight()) + " does not match its " + std::to_string(count) +
                                 " points");
    auto cloud = std::make_shared<pcl::PointCloud<Point>>();
    cloud->width = message.getWidth();
    cloud->height = message.getHeight();
    // PCL takes is_dense as a promise that no point is NaN or infinite, so organized clouds do not
    // make it.
    cloud->is_dense = !message.isOrganized();
    cloud->points.resize(count);
    return cloud;
}

void readXYZ(const std::uint8_t* record, float& x, float& y, float& z) {
    std::memcpy(&x, record, 4);
    std::memcpy(&y, record + 4, 4);
    std::memcpy(&z, record + 8, 4);
}

// The setters call this before touching the message, so a rejected cloud leaves it unchanged. Null
// is tested first because the size check dereferences the pointer.
template <class Point>
void checkCloud(const std::shared_ptr<pcl::PointCloud<Point>>& cloud) {
    if (!cloud) throw std::invalid_argument("Input cloud is null");
    if (static_cast<std::uint64_t>(cloud->width) * cloud->height != cloud->points.size())
        throw std::invalid_argument("Input cloud size " + std::to_string(cloud->width) + " x " +
                                    std::to_string(cloud->height) + " does not match its " +
                                    std::to_string(cloud->points.size()) + " points");
}

// Packs point by point since PCL pads its point types beyond 12 bytes, and copying the array whole
// would put that padding in the payload. Any color is left out.
template <class Point>
std::vector<std::uint8_t> plainRecords(const pcl::PointCloud<Point>& cloud) {
    std::vector<std::uint8_t> bytes(cloud.points.size() * PLAIN_RECORD);
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        const float xyz[3] = {cloud.points[i].x, cloud.points[i].y, cloud.points[i].z};
        std::memcpy(bytes.data() + i * PLAIN_RECORD, xyz, PLAIN_RECORD);
    }
    return bytes;
}

}  // namespace

// The stride follows the color flag, so a colored message works too; its color bytes are skipped.
std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>> PointCloudData::getPclData() const {
    const auto data = getData();
    const std::size_t stride = isColor() ? COLOR_RECORD : PLAIN_RECORD;
    auto cloud = emptyCloud<pcl::PointXYZ>(*this, data.size() / stride);
    for (std::size_t i = 0; i < cloud->points.size(); ++i) {
        auto& p = cloud->points[i];
        readXYZ(data.data() + i * stride, p.x, p.y, p.z);
    }
    return cloud;
}

std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>> PointCloudData::getPclDataRGB() const {
    if (!isColor()) throw std::runtime_error("PointCloudData does not contain color data");
    const auto data = getData();
    auto cloud = emptyCloud<pcl::PointXYZRGB>(*this, data.size() / COLOR_RECORD);
    for (std::size_t i = 0; i < cloud->points.size(); ++i) {
        const std::uint8_t* record = data.data() + i * COLOR_RECORD;
        auto& p = cloud->points[i];
        readXYZ(record, p.x, p.y, p.z);
        // The record holds r, g, b from byte 12 on, while PCL orders color differently in memory,
        // hence the copy by name. Byte 15 is not read, and alpha is set opaque.
        p.r = record[12];
        p.g = record[13];
        p.b = record[14];
        p.a = 255;
    }
    return cloud;
}

void PointCloudData::setPclData(const std::shared_ptr<pcl::PointCloud<pcl::PointXYZ>>& cloud) {
    checkCloud(cloud);
    setSize(cloud->width, cloud->height);
    setData(plainRecords(*cloud));
    setColor(false);  // the records are 12 bytes now, whatever they were before
}

// Keeps only the coordinates of a colored cloud, so getPclDataRGB throws on the message
// afterwards. Use setPclDataRGB to keep the color.
void PointCloudData::setPclData(const std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>>& cloud) {
    checkCloud(cloud);
    setSize(cloud->width, cloud->height);
    setData(plainRecords(*cloud));
    setColor(false);
}

void PointCloudData::setPclDataRGB(const std::shared_ptr<pcl::PointCloud<pcl::PointXYZRGB>>& cloud) {
    checkCloud(cloud);
    std::vector<std::uint8_t> bytes(cloud->points.size() * COLOR_RECORD);
    for (std::size_t i = 0; i < cloud->points.size(); ++i) {
        const auto& p = cloud->points[i];
        std::uint8_t* record = bytes.data() + i * COLOR_RECORD;
        const float xyz[3] = {p.x, p.y, p.z};
        std::memcpy(record, xyz, PLAIN_RECORD);
        record[12] = p.r;
        record[13] = p.g;
        record[14] = p.b;
        record[15] = 255;
    }
    // The message changes only after all records are built. Size, flag and payload have to agree
    // for emptyCloud to accept them later.
    setSize(cloud->width, cloud->height);
    setColor(true);
    setData(std::move(bytes));
}

}  // namespace tavk
