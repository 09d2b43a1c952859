#pragma once

#include "tavk/utility/Export.hpp"

#include <string>

#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/utility/ProtoSerializable.hpp"

namespace tavk {
class EncodedFrame;
class IMUData;
class ImgAnnotations;
class ImgDetections;
class ImgFrame;
class NNData;
class PointCloudData;
class RGBDData;
class SegmentationMask;
class SpatialImgDetections;
}  // namespace tavk

namespace tavk::utility {

/// The schema pair of T's protobuf message, built once per process. T is one of ImgFrame,
/// EncodedFrame, SegmentationMask, NNData, ImgDetections, SpatialImgDetections, IMUData,
/// PointCloudData, RGBDData and ImgAnnotations.
template <class T>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema();
/// The schema pair of ImgFrame.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<ImgFrame>();
/// The schema pair of EncodedFrame.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<EncodedFrame>();
/// The schema pair of SegmentationMask.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<SegmentationMask>();
/// The schema pair of NNData.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<NNData>();
/// The schema pair of ImgDetections.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<ImgDetections>();
/// The schema pair of SpatialImgDetections.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<SpatialImgDetections>();
/// The schema pair of IMUData.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<IMUData>();
/// The schema pair of PointCloudData.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<PointCloudData>();
/// The schema pair of RGBDData.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<RGBDData>();
/// The schema pair of ImgAnnotations.
template <>
TAVK_API ProtoSerializable::SchemaPair getProtoSchema<ImgAnnotations>();

/// The message kind recorded under a schema name (exact, case-sensitive). Throws
/// std::runtime_error "Unknown schema name: <name>" for any other name.
TAVK_API DatatypeEnum schemaNameToDatatype(const std::string& schemaName);

/// Whether messages of this kind can be rebuilt from their protobuf form.
TAVK_API bool deserializationSupported(DatatypeEnum datatype);

}  // namespace tavk::utility
