#pragma once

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
ProtoSerializable::SchemaPair getProtoSchema();
template <>
ProtoSerializable::SchemaPair getProtoSchema<ImgFrame>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<EncodedFrame>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<SegmentationMask>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<NNData>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<ImgDetections>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<SpatialImgDetections>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<IMUData>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<PointCloudData>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<RGBDData>();
template <>
ProtoSerializable::SchemaPair getProtoSchema<ImgAnnotations>();

/// The message kind recorded under a schema name (exact, case-sensitive). Throws
/// std::runtime_error "Unknown schema name: <name>" for any other name.
DatatypeEnum schemaNameToDatatype(const std::string& schemaName);

/// Whether messages of this kind can be rebuilt from their protobuf form.
bool deserializationSupported(DatatypeEnum datatype);

}  // namespace tavk::utility
