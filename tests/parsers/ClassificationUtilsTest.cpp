// Reading tensors as floats and building classification results.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/NNDataBuilder.hpp"
#include "tavk/beta/utilities/ClassificationUtils.hpp"

using namespace tavk;
using tavk::test::NNDataBuilder;
using tavk::test::TensorLayout;
namespace cu = tavk::beta::utilities::ClassificationUtils;
using DT = TensorInfo::DataType;
using SO = TensorInfo::StorageOrder;

namespace {

// Runs the action and hands back the text of the std::exception it throws. An action that finishes
// normally gives an empty string, so comparing the result with an expected message also fails when
// the call was wrongly accepted.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The stored value is its own position, so a wrong axis order shows up as a wrong number. For c =
// 1, h = 0, w = 1 the NCHW index is (1*2 + 0)*2 + 1 = 5, and the value there must be 0*6 + 1*3 + 1
// = 4.
TEST(ClassificationUtilsReading, NHWCReadAsNCHWPutsChannelsFirst) {
    std::vector<double> stored(12);
    for (int i = 0; i < 12; ++i) stored[i] = i;  // (0, h, w, c) = h*6 + w*3 + c
    // Both paddings must give identical results. If the reader ignored the strides, the 8 extra
    // bytes after a row would shift the values that follow.
    for (const std::uint32_t padding : {0u, 8u}) {
        TensorLayout layout{SO::NHWC, DT::FP32};
        layout.rowPadding = padding;  // padded tensors are read through their strides
        NNDataBuilder builder;
        builder.addRaw("t", {1, 2, 2, 3}, layout, stored);
        const auto data = builder.build();
        const auto asNchw = cu::getShapedTensorData(*data, "t", SO::NCHW);
        EXPECT_EQ(asNchw.shape, (std::vector<std::uint64_t>{1, 3, 2, 2}));
        for (int c = 0; c < 3; ++c)
            for (int h = 0; h < 2; ++h)
                for (int w = 0; w < 2; ++w) EXPECT_EQ(asNchw.values[(c * 2 + h) * 2 + w], h * 6 + w * 3 + c) << padding;
        // Without a requested order the tensor comes back in its stored order and shape; asking
        // for that same order by name must change nothing.
        const auto own = cu::getShapedTensorData(*data, "t");
        EXPECT_EQ(own.shape, (std::vector<std::uint64_t>{1, 2, 2, 3}));
        EXPECT_EQ(own.values, std::vector<float>(stored.begin(), stored.end()));
        EXPECT_EQ(cu::getShapedTensorData(*data, "t", SO::NHWC).values, own.values);
    }
}

// A change of order may add or drop a batch axis only when its length is 1. "n1" loses its leading
// 1, "chw" gains one, and "n2" is refused because dropping an axis of length 2 would lose data.
// "rank3" claims the four-axis order NCHW with three dimensions, so its axes cannot be told apart.
TEST(ClassificationUtilsReading, OrderChangesAndTheirRefusals) {
    NNDataBuilder builder;
    builder.addRaw("rank3", {2, 2, 2}, TensorLayout{SO::NCHW, DT::FP32}, {0, 1, 2, 3, 4, 5, 6, 7});
    builder.addRaw("n1", {1, 2, 1, 2}, TensorLayout{SO::NCHW, DT::FP32}, {0, 1, 2, 3});
    builder.addRaw("n2", {2, 1, 1, 2}, TensorLayout{SO::NCHW, DT::FP32}, {0, 1, 2, 3});
    builder.addRaw("chw", {2, 1, 2}, TensorLayout{SO::CHW, DT::FP32}, {0, 1, 2, 3});
    const auto data = builder.build();
    EXPECT_EQ(errorOf([&] { cu::getShapedTensorData(*data, "rank3", SO::NHWC); }), "Tensor storage order does not match its rank.");
    EXPECT_EQ(cu::getShapedTensorData(*data, "n1", SO::CHW).shape, (std::vector<std::uint64_t>{2, 1, 2}));
    EXPECT_EQ(errorOf([&] { cu::getShapedTensorData(*data, "n2", SO::CHW); }),
              "Cannot remove this tensor axis while changing storage order.");
    EXPECT_EQ(cu::getShapedTensorData(*data, "chw", SO::NCHW).shape, (std::vector<std::uint64_t>{1, 2, 1, 2}));
    EXPECT_EQ(errorOf([&] { cu::getShapedTensorData(*data, "missing"); }), "Tensor 'missing' does not exist in NNData.");
}

TEST(ClassificationUtilsReading, QuantisedUnknownTypeAndBounds) {
    NNDataBuilder builder;
    builder.addRaw("q", {1, 2}, TensorLayout{SO::NC, DT::U8F}, {130, 128});
    // The settings are changed on the newest entry, before the next tensor is added and before
    // build(). Reading then gives (130 - 128) * 0.5 = 1 and (128 - 128) * 0.5 = 0.
    auto& q = builder.infos().back();
    q.quantization = true;
    q.qpScale = 0.5f;
    q.qpZp = 128.0f;
    builder.addRaw("seven", {1, 2}, TensorLayout{SO::NC, DT::U8F}, {1, 2});
    // The value 7 stands for a type the reader does not know. It answers with one zero for each
    // element instead of throwing, so the length still matches the shape.
    builder.infos().back().dataType = static_cast<DT>(7);
    const auto data = builder.build();
    EXPECT_EQ(cu::getFlattenedTensorData(*data, "q"), (std::vector<float>{1.0f, 0.0f}));
    EXPECT_EQ(cu::getFlattenedTensorData(*data, "seven"), (std::vector<float>{0.0f, 0.0f}));

    NNDataBuilder shortOne;
    shortOne.addRaw("t", {1, 4}, TensorLayout{SO::NC, DT::FP32}, {1, 2, 3, 4});
    // Four FP32 values need 4 * 4 = 16 bytes. Taking two away leaves 14, so the last value is half
    // there and the read must be refused as a whole.
    shortOne.resizePayloadBy(-2);
    const auto cut = shortOne.build();
    EXPECT_EQ(errorOf([&] { cu::getFlattenedTensorData(*cut, "t"); }),
              "Tensor 't' data is out of bounds: requires 16 bytes, NNData payload holds 14 bytes.");
}

TEST(ClassificationUtilsScores, SoftmaxAndSingleLabelMessage) {
    // The sum is about 7.389 + 2.718 + 1 = 11.107, which gives roughly 0.665, 0.245 and 0.090. An
    // empty input has no largest value to work from and must return an empty result.
    const auto p = cu::softmax({2.0f, 1.0f, 0.0f});
    const double e2 = std::exp(2.0), e1 = std::exp(1.0), sum = e2 + e1 + 1.0;
    EXPECT_NEAR(p[0], e2 / sum, 1e-7);
    EXPECT_NEAR(p[1], e1 / sum, 1e-7);
    EXPECT_NEAR(p[2], 1.0 / sum, 1e-7);
    EXPECT_TRUE(cu::softmax({}).empty());

    const auto m = cu::createClassificationMessage({"a", "b", "c"}, {0.2f, 0.7f, 0.1f});
    EXPECT_EQ(m->classes, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(m->scores, (std::vector<float>{0.7f, 0.2f, 0.1f}));
    // Equal scores keep the order in which they were given, so the result does not depend on how
    // the sort treats ties.
    EXPECT_EQ(cu::createClassificationMessage({"x", "y"}, {0.5f, 0.5f})->classes, (std::vector<std::string>{"x", "y"}));
    // The sum need not be exactly 1: 0.9 passes, while about 0.85 in the next check is refused.
    // The refusal is compared as a prefix, since the printed float has further digits.
    EXPECT_NO_THROW(cu::createClassificationMessage({"a", "b"}, {0.4f, 0.5f}));
    EXPECT_EQ(errorOf([] { cu::createClassificationMessage({"a", "b"}, {0.4f, 0.45f}); }).rfind("Scores should sum to 1, got 0.849999", 0), 0u);
    // These scores break two rules, as they also sum to 1.65. The expected text shows that the
    // range of each score is checked before the sum.
    EXPECT_EQ(errorOf([] { cu::createClassificationMessage({"a", "b"}, {1.2f, 0.45f}); }),
              "Scores must contain probabilities between 0 and 1, got 1.2 at index 0.");
    // The two scores are valid and sum to 1, so the differing counts are the one thing left to
    // refuse.
    EXPECT_EQ(errorOf([] { cu::createClassificationMessage({"a"}, {0.5f, 0.5f}); }),
              "Number of labels and scores mismatch. Provided 2 scores and 1 class names.");
}

// An axis of length 1 may stand first or last: (1, 4, 3) and (4, 3, 1) both mean 4 steps of 3
// classes. In (2, 4, 3) neither end can be dropped, and four axes are refused even though the two
// leading ones are 1.
TEST(ClassificationUtilsScores, SequenceShapes) {
    const std::vector<float> twelve(12, 1.0f / 3.0f);
    EXPECT_EQ(cu::computeClassificationSequenceScores({twelve, {1, 4, 3}}, true).sequenceLength, 4u);
    const auto trailing = cu::computeClassificationSequenceScores({twelve, {4, 3, 1}}, true);
    EXPECT_EQ(trailing.sequenceLength, 4u);
    EXPECT_EQ(trailing.numClasses, 3u);
    EXPECT_THROW(cu::computeClassificationSequenceScores({std::vector<float>(24), {2, 4, 3}}, true), std::runtime_error);
    EXPECT_EQ(errorOf([&] { cu::computeClassificationSequenceScores({twelve, {1, 1, 4, 3}}, true); }),
              "Scores should be a 3D or 2D array, got shape (1, 1, 4, 3).");
}

// Builds one row of scores per step, with the chosen class on top and the remainder shared equally
// so that the row sums to 1. With 5 classes and a top of 0.3 the others get 0.175 each, so the
// chosen class still wins. When tops is given it needs an entry for each step.
cu::SequenceScores oneHot(const std::vector<int>& best, std::size_t classes, const std::vector<float>& tops = {}) {
    cu::SequenceScores s;
    s.sequenceLength = best.size();
    s.numClasses = classes;
    for (std::size_t t = 0; t < best.size(); ++t) {
        const float top = tops.empty() ? 1.0f : tops[t];
        for (std::size_t c = 0; c < classes; ++c) {
            s.scores.push_back(static_cast<int>(c) == best[t] ? top : (1.0f - top) / static_cast<float>(classes - 1));
        }
    }
    return s;
}

TEST(ClassificationUtilsScores, SequenceDecoding) {
    const std::vector<std::string> classes{"blank", "a", "b"};
    // The steps read a, a, blank, a, b, b. Merging repeats comes before dropping the ignored
    // blank, so the blank keeps the third a separate and the result is a, a, b. Dropping the blank
    // first would merge all three into one a.
    const auto scores = oneHot({1, 1, 0, 1, 2, 2}, 3);
    EXPECT_EQ(cu::createClassificationSequenceMessage(classes, scores, {0}, true, false)->classes,
              (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_EQ(cu::createClassificationSequenceMessage(classes, scores, {0}, false, false)->classes,
              (std::vector<std::string>{"a", "a", "a", "b", "b"}));
}

TEST(ClassificationUtilsScores, SequenceDecodingRefusals) {
    const std::vector<std::string> classes{"blank", "a", "b"};
    // With three classes the last valid index is 2, so 3 is the first one out of range.
    EXPECT_EQ(errorOf([&] { cu::createClassificationSequenceMessage(classes, oneHot({1}, 3), {3}, false, false); }),
              "Ignored indexes should be integers in the range [0, num_classes -1].");
    EXPECT_EQ(errorOf([&] { cu::createClassificationSequenceMessage({"a", "b"}, oneHot({1}, 3), {}, false, false); }),
              "Number of classes and scores mismatch. Provided 2 class names and 3 scores.");
    // When all steps are ignored there is nothing to join or average; the result is an empty
    // message and not an error.
    EXPECT_TRUE(cu::createClassificationSequenceMessage(classes, oneHot({0, 0}, 3), {0}, false, true)->classes.empty());
}

TEST(ClassificationUtilsScores, ConcatenationIntoWords) {
    const std::vector<std::string> classes{"h", "i", " ", "y", "o"};
    // Labels of one character are joined directly and split at the space. A word scores the mean
    // of its letters: (0.9 + 0.8) / 2 = 0.85 and (0.6 + 0.5) / 2 = 0.55. The 0.7 of the space
    // counts for neither word.
    const auto hiYo = oneHot({0, 1, 2, 3, 4}, 5, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f});
    const auto words = cu::createClassificationSequenceMessage(classes, hiYo, {}, false, true);
    EXPECT_EQ(words->classes, (std::vector<std::string>{"hi", "yo"}));
    EXPECT_NEAR(words->scores[0], 0.85f, 1e-6);
    EXPECT_NEAR(words->scores[1], 0.55f, 1e-6);

    // Longer labels are whole words already, so they are joined with spaces into one entry with
    // the mean score (0.9 + 0.7) / 2 = 0.8. A single label gets no extra space.
    const auto catDog = cu::createClassificationSequenceMessage({"cat", "dog"}, oneHot({0, 1}, 2, {0.9f, 0.7f}), {}, false, true);
    EXPECT_EQ(catDog->classes, (std::vector<std::string>{"cat dog"}));
    EXPECT_NEAR(catDog->scores[0], 0.8f, 1e-6);
    EXPECT_EQ(cu::createClassificationSequenceMessage({"cat", "dog"}, oneHot({0}, 2), {}, false, true)->classes,
              (std::vector<std::string>{"cat"}));
}

// Word scores used to assume exactly one whitespace label between words: a leading or doubled
// space shifted every later word onto its neighbour's scores, and an empty label past the end
// gave NaN. Each word now takes the scores of its own labels.
TEST(ClassificationUtilsScores, WordScoresFollowTheirOwnLabels) {
    // The last label is three bytes in UTF-8. Measured in bytes it would look like a longer label
    // such as "cat", and the labels would be joined with spaces instead of being split into words.
    const std::vector<std::string> classes{" ", "a", "b", "", "\xE4\xBD\xA0"};  // "你" is one character
    //                                   sp    a     sp    sp    b     ""    你
    const auto s = oneHot({0, 1, 0, 0, 2, 3, 4}, 5, {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f});
    const auto m = cu::createClassificationSequenceMessage(classes, s, {}, false, true);
    EXPECT_EQ(m->classes, (std::vector<std::string>{"a", "b\xE4\xBD\xA0"}));
    ASSERT_EQ(m->scores.size(), 2u);
    // The word a takes the 0.8 of step 1 and not the 0.9 of the leading space. The doubled space
    // after it must add no empty word.
    EXPECT_NEAR(m->scores[0], 0.8f, 1e-6);
    EXPECT_NEAR(m->scores[1], 0.4f, 1e-6);  // b and 你; the empty label belongs to no word
}

}  // namespace
