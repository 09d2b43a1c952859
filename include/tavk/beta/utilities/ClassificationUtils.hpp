#pragma once

#include "tavk/utility/Export.hpp"
// Reading network outputs as float arrays, and turning class scores into Classifications.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/NNData.hpp"
#include "tavk/pipeline/datatype/TensorInfo.hpp"
#include "tavk/pipeline/datatype/beta/ResultMessages.hpp"

namespace tavk::beta::utilities::ClassificationUtils {

/// A tensor's values as floats, row-major over `shape` (last axis fastest).
struct TAVK_API ShapedTensorData {
    std::vector<float> values;         ///< the values
    std::vector<std::uint64_t> shape;  ///< the dimensions, outermost first
};

/// Row-major scores: `sequenceLength` rows of `numClasses`.
struct TAVK_API SequenceScores {
    std::vector<float> scores;         ///< sequenceLength x numClasses scores, row-major
    std::uint64_t sequenceLength = 0;  ///< the number of positions
    std::uint64_t numClasses = 0;      ///< the number of classes
};

/// The named tensor as floats, dequantised when its record says so, read through its byte
/// strides and, when `order` differs from the tensor's own, relaid into that order (axes of
/// length 1 may be added or dropped). Throws std::runtime_error.
TAVK_API ShapedTensorData getShapedTensorData(const NNData& data, const std::string& name,
                                     std::optional<TensorInfo::StorageOrder> order = std::nullopt);
TAVK_API std::vector<float> getFlattenedTensorData(const NNData& data, const std::string& name);

TAVK_API std::vector<float> softmax(const std::vector<float>& values);
/// `values` unchanged when they are probabilities already, else their softmax.
TAVK_API std::vector<float> computeClassificationScores(std::vector<float> values, bool isSoftmax);
/// (1, L, C), (L, C, 1) or (L, C) scores; each row softmaxed unless `isSoftmax`.
TAVK_API SequenceScores computeClassificationSequenceScores(ShapedTensorData data, bool isSoftmax);

/// All classes with their probabilities, best first (stable on ties).
TAVK_API std::shared_ptr<Classifications> createClassificationMessage(const std::vector<std::string>& classes,
                                                             const std::vector<float>& scores);
/// The best class of each sequence position, with duplicates and ignored classes dropped and
/// single-character labels optionally joined into words.
TAVK_API std::shared_ptr<Classifications> createClassificationSequenceMessage(const std::vector<std::string>& classes,
                                                                     const SequenceScores& scores,
                                                                     const std::vector<std::int32_t>& ignoredIndexes,
                                                                     bool removeDuplicates, bool concatenateClasses);

}  // namespace tavk::beta::utilities::ClassificationUtils
