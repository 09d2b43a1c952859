/*
 * Reads tensors out of an NNData payload as floats and turns class scores into Classifications
 * messages. getShapedTensorData does the reading; its values suit computeClassificationScores, and
 * its values with their shape suit computeClassificationSequenceScores, which apply softmax unless
 * told that the scores are probabilities already. The two message builders then check ranges and
 * sums, so raw network scores have to go through the softmax step first. The functions share no
 * state, and input they reject is reported by throwing.
 */
#include "tavk/beta/utilities/ClassificationUtils.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "nn/TensorExtent.hpp"
#include "utility/diagnostics/InternalError.hpp"

namespace tavk::beta::utilities::ClassificationUtils {

namespace {

// A type outside the list gives 0, which getShapedTensorData takes as a sign not to read elements.
std::uint64_t elementSize(TensorInfo::DataType type) {
    switch (type) {
        case TensorInfo::DataType::FP16: return 2;
        case TensorInfo::DataType::U8F: return 1;
        case TensorInfo::DataType::INT: return 4;
        case TensorInfo::DataType::FP32: return 4;
        case TensorInfo::DataType::I8: return 1;
        case TensorInfo::DataType::FP64: return 8;
        case TensorInfo::DataType::U16F: return 2;
    }
    return 0;
}

// Copying the bytes avoids dereferencing a cast pointer, which would be undefined where the
// payload address is not aligned for T.
template <class T>
T load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Everything is converted to float, so large INT values and FP64 values lose precision: 16777217
// becomes 16777216. The quantized integer types are returned raw; getShapedTensorData applies
// scale and zero point afterwards.
float readElement(const std::uint8_t* at, TensorInfo::DataType type) {
    switch (type) {
        case TensorInfo::DataType::FP16: return NNData::fp16_to_fp32(load<std::uint16_t>(at));
        case TensorInfo::DataType::U8F: return static_cast<float>(*at);
        case TensorInfo::DataType::INT: return static_cast<float>(load<std::int32_t>(at));
        case TensorInfo::DataType::FP32: return load<float>(at);
        case TensorInfo::DataType::I8: return static_cast<float>(static_cast<std::int8_t>(*at));
        case TensorInfo::DataType::FP64: return static_cast<float>(load<double>(at));
        case TensorInfo::DataType::U16F: return static_cast<float>(load<std::uint16_t>(at));
    }
    return 0.0f;
}

/// The axis letters of an order code (W 1, H 2, C 3, N 4), outermost first; none for 0.
std::vector<int> axisLetters(TensorInfo::StorageOrder order) {
    std::vector<int> letters;
    // Each hex digit is one axis, and the lowest digit is the innermost. The loop therefore
    // collects them innermost first and needs the reversal below: 0x4321 is read as 1, 2, 3, 4 and
    // returned as 4, 3, 2, 1, which is N, C, H, W.
    for (auto code = static_cast<std::uint32_t>(order); code != 0; code >>= 4) letters.push_back(static_cast<int>(code & 0xF));
    std::reverse(letters.begin(), letters.end());
    return letters;
}

}  // namespace

// Finds the tensor by name, checks that the payload covers it, and copies it element by element
// into a dense float array. A requested order is applied by permuting shape and strides only; the
// copy loop then visits the elements in the new order.
ShapedTensorData getShapedTensorData(const NNData& data, const std::string& name,
                                     std::optional<TensorInfo::StorageOrder> order) {
    const TensorInfo* info = nullptr;
    for (const auto& t : data.tensors) {
        // With duplicate names the first tensor wins.
        if (t.name == name) {
            info = &t;
            break;
        }
    }
    if (info == nullptr) throw std::runtime_error(fmt::format("Tensor '{}' does not exist in NNData.", name));

    const std::uint64_t size = elementSize(info->dataType);
    const std::uint64_t count = nn::elementCount(*info);
    // A missing payload becomes an empty span, so a tensor that needs bytes fails the bounds check
    // below and no null pointer is followed.
    const auto payload = data.data ? std::as_const(*data.data).getData() : std::span<const std::uint8_t>{};
    // Offsets are element-aligned; a stray low part is dropped as the other tensor readers do.
    const std::uint64_t base = size == 0 ? info->offset : info->offset / size * size;
    auto strides = nn::byteStrides(*info, size);
    // Padded tensors are read through their strides, so the bound is the last byte they reach.
    const std::uint64_t needed = size == 0 ? info->offset : std::max<std::uint64_t>(nn::tensorEnd(*info, strides, base, size), info->offset);
    if (needed > payload.size()) {
        throw std::runtime_error(fmt::format("Tensor '{}' data is out of bounds: requires {} bytes, NNData payload holds {} bytes.",
                                             name, needed, payload.size()));
    }

    std::vector<std::uint64_t> shape(info->dims.begin(), info->dims.end());
    if (order && *order != info->order) {
        const auto source = axisLetters(info->order);
        const auto target = axisLetters(*order);
        if (source.size() != shape.size()) throw std::runtime_error("Tensor storage order does not match its rank.");
        for (std::size_t k = 0; k < source.size(); ++k) {
            // An axis that the target lacks can go only if the target has fewer axes and its
            // length is 1; otherwise elements would be lost. Dropping N from {1, 3, 4, 5} works,
            // dropping it from {2, 3, 4, 5} throws.
            if (std::find(target.begin(), target.end(), source[k]) != target.end()) continue;
            if (!(target.size() < source.size() && shape[k] == 1)) {
                throw std::runtime_error("Cannot remove this tensor axis while changing storage order.");
            }
        }
        if (target.size() < source.size()) {
            for (const int axis : target) {
                if (std::find(source.begin(), source.end(), axis) == source.end()) {
                    throw std::runtime_error("Cannot introduce tensor axes while squeezing.");
                }
            }
        }
        std::vector<std::uint64_t> newShape;
        std::vector<std::uint64_t> newStrides;
        for (const int axis : target) {
            const auto found = std::find(source.begin(), source.end(), axis);
            if (found == source.end()) {
                // A new axis has length 1 and stride 0, so it changes neither the element count
                // nor the positions: CHW {3, 4, 5} becomes NCHW {1, 3, 4, 5}.
                newShape.push_back(1);
                newStrides.push_back(0);
            } else {
                const auto k = static_cast<std::size_t>(found - source.begin());
                newShape.push_back(shape[k]);
                newStrides.push_back(strides[k]);
            }
        }
        shape = std::move(newShape);
        strides = std::move(newStrides);
    }

    ShapedTensorData result;
    // The values stay zero if the element type is unknown.
    result.values.assign(count, 0.0f);
    if (size != 0 && count != 0) {
        const std::uint8_t* start = payload.data() + base;
        std::vector<std::uint64_t> index(shape.size(), 0);
        std::uint64_t position = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            result.values[i] = readElement(start + position, info->dataType);
            // Counts like an odometer with the last axis fastest, keeping position equal to the
            // sum of index times stride. With shape {2, 3} and strides {12, 4} it visits 0, 4, 8,
            // then takes back 2 * 4 and adds 12 to go on at 12. At the rollover index[k] has
            // already been raised to shape[k], hence the minus one.
            for (std::size_t k = shape.size(); k-- > 0;) {
                if (++index[k] < shape[k]) {
                    position += strides[k];
                    break;
                }
                position -= (index[k] - 1) * strides[k];
                index[k] = 0;
            }
        }
    }
    if (info->quantization) {
        // With zero point 128 and scale 0.5, a raw 130 becomes 1.0.
        for (auto& v : result.values) v = (v - info->qpZp) * info->qpScale;
    }
    result.shape = std::move(shape);
    return result;
}

// Elements come in the tensor's own storage order, since no order is requested.
std::vector<float> getFlattenedTensorData(const NNData& data, const std::string& name) {
    return getShapedTensorData(data, name).values;
}

// Subtracting the largest value first makes the largest exponential exactly 1. Large scores then
// can't overflow, and for finite input the sum is at least 1, so the division is defined: {1000,
// 1000} gives {0.5, 0.5}.
std::vector<float> softmax(const std::vector<float>& values) {
    if (values.empty()) return {};
    const float largest = *std::max_element(values.begin(), values.end());
    std::vector<float> exps(values.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        exps[i] = std::exp(values[i] - largest);
        sum += exps[i];
    }
    std::vector<float> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = static_cast<float>(static_cast<double>(exps[i]) / sum);
    return out;
}

// Values flagged as softmax output pass through unchecked; createClassificationMessage is where
// their range and sum are tested.
std::vector<float> computeClassificationScores(std::vector<float> values, bool isSoftmax) {
    if (isSoftmax) return values;
    return softmax(values);
}

SequenceScores computeClassificationSequenceScores(ShapedTensorData data, bool isSoftmax) {
    auto shape = data.shape;
    if (shape.size() == 3) {
        // The leading axis is tested first, so (1, 5, 1) becomes five steps of one class. (5, 10,
        // 1) becomes five steps of ten classes.
        if (shape[0] == 1) {
            shape.erase(shape.begin());
        } else if (shape[2] == 1) {
            shape.pop_back();
        } else {
            throw std::runtime_error(
                "Scores should be a 3D array of shape (1, sequence_length, n_classes) or (sequence_length, n_classes, 1).");
        }
    } else if (shape.size() != 2) {
        throw std::runtime_error(fmt::format("Scores should be a 3D or 2D array, got shape ({}).", fmt::join(data.shape, ", ")));
    }
    SequenceScores out;
    out.sequenceLength = shape[0];
    out.numClasses = shape[1];
    out.scores = std::move(data.values);
    // Softmax runs on each row separately, so that each step of the sequence sums to 1. If the
    // value count does not match the shape, the scores are left alone, because the row iterators
    // would run past the end; createClassificationSequenceMessage checks that count again.
    if (!isSoftmax && out.numClasses > 0 && out.scores.size() == out.sequenceLength * out.numClasses) {
        for (std::uint64_t row = 0; row < out.sequenceLength; ++row) {
            const auto first = out.scores.begin() + static_cast<std::ptrdiff_t>(row * out.numClasses);
            const auto probabilities = softmax(std::vector<float>(first, first + static_cast<std::ptrdiff_t>(out.numClasses)));
            std::copy(probabilities.begin(), probabilities.end(), first);
        }
    }
    return out;
}

// Pairs labels with scores and stores them by descending score, after checking that the scores
// look like one probability distribution.
std::shared_ptr<Classifications> createClassificationMessage(const std::vector<std::string>& classes,
                                                             const std::vector<float>& scores) {
    if (classes.empty()) throw std::runtime_error("Classes should not be empty.");
    if (scores.empty()) throw std::runtime_error("Scores should not be empty.");
    double sum = 0.0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // Written as a negated range test so that NaN is rejected too.
        if (!(scores[i] >= 0.0f && scores[i] <= 1.0f)) {
            throw std::runtime_error(fmt::format("Scores must contain probabilities between 0 and 1, got {} at index {}.", scores[i], i));
        }
        sum += scores[i];
    }
    // The sum may miss 1 by about 0.1: 0.95 passes, 0.85 throws. The small extra margin absorbs
    // rounding right at the limit.
    if (!(std::abs(sum - 1.0) <= 0.10001)) throw std::runtime_error(fmt::format("Scores should sum to 1, got {}.", sum));
    if (scores.size() != classes.size()) {
        throw std::runtime_error(fmt::format("Number of labels and scores mismatch. Provided {} scores and {} class names.",
                                             scores.size(), classes.size()));
    }
    // Sorting indices keeps each label with its score, and the stable sort leaves equal scores in
    // class order. Scores {0.2, 0.5, 0.3} give the order 1, 2, 0.
    std::vector<std::size_t> order(scores.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    auto message = std::make_shared<Classifications>();
    for (const auto i : order) {
        message->classes.push_back(classes[i]);
        message->scores.push_back(scores[i]);
    }
    return message;
}

namespace {

// In UTF-8 the second and later bytes of a character have the form 10xxxxxx.
bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Counts the bytes that start a character, so a two-byte letter counts once. This relies on the
// text being valid UTF-8.
std::size_t codePoints(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuation(static_cast<unsigned char>(c)); }));
}

// Knows only the ASCII whitespace bytes; a wider Unicode space is treated as an ordinary
// character.
bool isWhitespace(unsigned char first) {
    return first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r';
}

}  // namespace

// Takes the best class of each step, drops repeats and ignored classes if asked, and optionally
// joins what remains into words. All checks come before the decoding, whose indexing depends on
// them.
std::shared_ptr<Classifications> createClassificationSequenceMessage(const std::vector<std::string>& classes,
                                                                     const SequenceScores& sequence,
                                                                     const std::vector<std::int32_t>& ignoredIndexes,
                                                                     bool removeDuplicates, bool concatenateClasses) {
    TAVK_CHECK_INTERNAL(sequence.scores.size() == sequence.sequenceLength * sequence.numClasses);
    if (sequence.numClasses != classes.size()) {
        throw std::runtime_error(fmt::format("Number of classes and scores mismatch. Provided {} class names and {} scores.",
                                             classes.size(), sequence.numClasses));
    }
    for (const float s : sequence.scores) {
        if (!(s >= 0.0f && s <= 1.0f)) throw std::runtime_error("Scores should be in the range [0, 1].");
    }
    const auto n = static_cast<std::size_t>(sequence.numClasses);
    for (std::uint64_t row = 0; row < sequence.sequenceLength; ++row) {
        double sum = 0.0;
        for (std::size_t c = 0; c < n; ++c) sum += sequence.scores[row * n + c];
        if (!(std::abs(sum - 1.0) <= 0.01001)) {
            throw std::runtime_error(fmt::format("Each row of scores should sum to 1, got {} at row {}.", sum, row));
        }
    }
    for (const auto index : ignoredIndexes) {
        if (index < 0 || static_cast<std::size_t>(index) >= classes.size()) {
            throw std::runtime_error("Ignored indexes should be integers in the range [0, num_classes -1].");
        }
    }

    std::vector<std::size_t> best(sequence.sequenceLength, 0);
    std::vector<float> bestScore(sequence.sequenceLength, 0.0f);
    for (std::uint64_t t = 0; t < sequence.sequenceLength; ++t) {
        const auto first = sequence.scores.begin() + static_cast<std::ptrdiff_t>(t * n);
        // Among equal scores the lowest class index wins. With no classes the iterator equals the
        // end, so the two lines below must not use it.
        const auto top = std::max_element(first, first + static_cast<std::ptrdiff_t>(n));
        best[t] = n == 0 ? 0 : static_cast<std::size_t>(top - first);
        bestScore[t] = n == 0 ? 0.0f : *top;
    }
    std::vector<std::string> labels;
    std::vector<float> labelScores;
    for (std::uint64_t t = 0; t < sequence.sequenceLength && n != 0; ++t) {
        // Compares with the previous step, not with the last label kept, so an ignored class
        // separates two equal ones. With best classes 3, 3, 0, 3 and class 0 ignored, class 3 is
        // kept at steps 0 and 3. A run keeps the score of its first step.
        if (removeDuplicates && t >= 1 && best[t] == best[t - 1]) continue;
        if (std::find(ignoredIndexes.begin(), ignoredIndexes.end(), static_cast<std::int32_t>(best[t])) != ignoredIndexes.end()) continue;
        labels.push_back(classes[best[t]]);
        labelScores.push_back(bestScore[t]);
    }

    if (concatenateClasses && labels.size() >= 2) {
        // One label of two or more characters is enough to treat all labels as words. They are
        // joined with spaces and share the mean score: "new" 0.8 and "york" 0.6 give "new york"
        // 0.7.
        const bool multiCharacter = std::any_of(labels.begin(), labels.end(), [](const std::string& l) { return codePoints(l) >= 2; });
        if (multiCharacter) {
            std::string joined;
            double sum = 0.0;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i > 0) joined += ' ';
                joined += labels[i];
                sum += labelScores[i];
            }
            const auto mean = static_cast<float>(sum / static_cast<double>(labelScores.size()));
            labels = {joined};
            labelScores = {mean};
        } else {
            // Each character remembers the label it came from, so a word's score is the mean of
            // exactly its own labels, however many whitespace or empty labels lie between words.
            std::vector<std::string> words;
            std::vector<float> wordScores;
            std::string word;
            double sum = 0.0;
            std::size_t parts = 0;
            auto finishWord = [&] {
                // Repeated or leading whitespace finds no word here, which also keeps parts above
                // zero in the division.
                if (word.empty()) return;
                words.push_back(word);
                wordScores.push_back(static_cast<float>(sum / static_cast<double>(parts)));
                word.clear();
                sum = 0.0;
                parts = 0;
            };
            for (std::size_t i = 0; i < labels.size(); ++i) {
                const auto& label = labels[i];
                // Must come before the look at label[0]. An empty label neither ends a word nor
                // counts in its mean.
                if (label.empty()) continue;
                // Labels here have at most one character, so the first byte decides. Labels "h",
                // "i", " ", "a" give "hi" and "a"; the score of the space is not used.
                if (isWhitespace(static_cast<unsigned char>(label[0]))) {
                    finishWord();
                    continue;
                }
                word += label;
                sum += labelScores[i];
                ++parts;
            }
            // The last word has no whitespace after it to close it.
            finishWord();
            labels = std::move(words);
            labelScores = std::move(wordScores);
        }
    }

    auto message = std::make_shared<Classifications>();
    message->classes = std::move(labels);
    message->scores = std::move(labelScores);
    return message;
}

}  // namespace tavk::beta::utilities::ClassificationUtils
