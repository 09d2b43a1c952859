#pragma once

#include "utility/InternalApi.hpp"

#include "common.pb.h"
#include "tavk/common/ImgTransformation.hpp"

namespace tavk::utility {

/// Fills a new or empty protobuf transformation; every sub-message is set.
TAVK_INTERNAL_API void serializeImgTransformation(proto::common::ImgTransformation* out, const ImgTransformation& transformation);

/// Rebuilds a transformation (inverses recomputed). Throws std::runtime_error for a matrix with
/// fewer than three rows or columns, or a crop with mixed normalization.
TAVK_INTERNAL_API ImgTransformation deserializeImgTransformation(const proto::common::ImgTransformation& in);

/// Throws std::runtime_error "<name> must contain at least three rows" or "<name> must contain
/// at least three columns per row"; extra rows and columns are allowed.
TAVK_INTERNAL_API void checkProtoMatrix3x3(const proto::common::TransformationMatrix& matrix, const char* name);

}  // namespace tavk::utility
