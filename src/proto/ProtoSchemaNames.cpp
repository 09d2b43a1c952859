/*
 * Ties each protobuf message type to its datatype in one table, and uses the building of that
 * table as the single point where descriptors are set up. The first caller of either
 * buildProtoDescriptorsOnce or schemaNameToDatatype fills it; later callers reuse it. Whether a
 * datatype can be deserialized is answered by a separate switch that needs no descriptors and
 * names the same ten kinds, so a new kind has to be added in both places.
 */
#include <array>
#include <stdexcept>
#include <string>
#include <utility>

#include "EncodedFrame.pb.h"
#include "IMUData.pb.h"
#include "ImageAnnotations.pb.h"
#include "ImgDetections.pb.h"
#include "ImgFrame.pb.h"
#include "NNData.pb.h"
#include "PointCloudData.pb.h"
#include "RGBDData.pb.h"
#include "SegmentationMask.pb.h"
#include "SpatialImgDetections.pb.h"
#include "proto/ProtoDescriptors.hpp"
#include "tavk/utility/ProtoSchema.hpp"

namespace tavk::utility {

namespace {

using DescriptorKind = std::pair<const google::protobuf::Descriptor*, DatatypeEnum>;

// Asking for each descriptor builds its file's descriptors and those of the files it imports.
const std::array<DescriptorKind, 10>& descriptorKinds() {
    namespace p = tavk::proto;
    // Initialising a function-local static is thread-safe: concurrent first callers wait until one
    // has finished, then see the complete table. The size is fixed, so a new row needs a larger
    // count; a count larger than the rows would leave null descriptors for the lookup to
    // dereference.
    static const std::array<DescriptorKind, 10> kinds{{
        {p::encoded_frame::EncodedFrame::descriptor(), DatatypeEnum::EncodedFrame},
        {p::imu_data::IMUData::descriptor(), DatatypeEnum::IMUData},
        {p::image_annotations::ImageAnnotations::descriptor(), DatatypeEnum::ImgAnnotations},
        {p::img_detections::ImgDetections::descriptor(), DatatypeEnum::ImgDetections},
        {p::img_frame::ImgFrame::descriptor(), DatatypeEnum::ImgFrame},
        {p::nn_data::NNData::descriptor(), DatatypeEnum::NNData},
        {p::segmentation_mask::SegmentationMask::descriptor(), DatatypeEnum::SegmentationMask},
        {p::point_cloud_data::PointCloudData::descriptor(), DatatypeEnum::PointCloudData},
        {p::spatial_img_detections::SpatialImgDetections::descriptor(), DatatypeEnum::SpatialImgDetections},
        {p::rgbd_data::RGBDData::descriptor(), DatatypeEnum::RGBDData},
    }};
    return kinds;
}

}  // namespace

// The result is dropped on purpose: what matters is that the table has been initialised by the
// time this returns.
void buildProtoDescriptorsOnce() { descriptorKinds(); }

// Compares against the full protobuf name, package included, so a bare class name does not match.
// The match is exact, and an unmatched name throws rather than giving a fallback datatype.
DatatypeEnum schemaNameToDatatype(const std::string& schemaName) {
    for (const auto& [descriptor, datatype] : descriptorKinds())
        if (descriptor->full_name() == schemaName) return datatype;
    throw std::runtime_error("Unknown schema name: " + schemaName);
}

bool deserializationSupported(DatatypeEnum datatype) {
    switch (datatype) {
        case DatatypeEnum::ImgFrame:
        case DatatypeEnum::EncodedFrame:
        case DatatypeEnum::SegmentationMask:
        case DatatypeEnum::NNData:
        case DatatypeEnum::ImgDetections:
        case DatatypeEnum::SpatialImgDetections:
        case DatatypeEnum::IMUData:
        case DatatypeEnum::PointCloudData:
        case DatatypeEnum::RGBDData:
        case DatatypeEnum::ImgAnnotations:
            return true;
        default:
            return false;
    }
}

}  // namespace tavk::utility
