#pragma once

#include "tavk/utility/Export.hpp"
// Run-time configurations of the model-specific parser nodes. Each is a Buffer whose member
// list holds only its own settings. Validating setters test a copy of the whole configuration
// with the new value and change nothing when that copy is invalid (std::runtime_error with
// the setter's message); members assigned directly, or read from the wire or JSON, are not
// checked until `validate` is asked.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk::beta {

// The message members of every configuration below. Their comments are block comments, as a
// line comment would swallow the macro's next line; the reference shows them on every class.
#define TAVK_BETA_CONFIG_MESSAGE(Class)                                                                           \
    /** A configuration with the defaults given beside its members, sequence number 0 and zero times. */          \
    Class() = default;                                                                                            \
    /** Drops the message's share of its payload memory. */                                                       \
    ~Class() override;                                                                                            \
    /** Replaces `metadata` with the wire form of the configuration's own members (not the sequence number or the \
        timestamps) and sets `datatype` to getDatatype(). A writer failure throws std::runtime_error with the     \
        libnop status text and leaves `metadata` and `datatype` as they were. */                                  \
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;                   \
    /** The configuration's tag on the wire: the DatatypeEnum value named like the class (61 to 73). */           \
    DatatypeEnum getDatatype() const override {                                                                   \
        return DatatypeEnum::Class;                                                                               \
    }

/// Run-time settings of the FastSAM segmentation parser: thresholds and the prompt that selects
/// which masks it returns.
class TAVK_API FastSAMParserConfig : public Buffer {
public:
    /// Which masks the parser returns: all, those under a point, or those in a box.
    enum class Prompt : std::int32_t {
        EVERYTHING = 0,  ///< every mask ("everything"); needs nothing else
        POINT = 1,       ///< the masks under `points` ("point"); needs `points` and `pointLabel`
        BBOX = 2         ///< the masks in `boundingBox` ("bbox"); needs `boundingBox`
    };

    float confidenceThreshold = 0.5f;    ///< minimum confidence of a detection kept, 0..1
    float iouThreshold = 0.5f;           ///< overlap (IoU, 0..1) above which non-maximum suppression drops a detection
    float maskConfidence = 0.5f;         ///< threshold applied to mask values, 0..1
    Prompt prompt = Prompt::EVERYTHING;  ///< which masks the parser returns
    /// (x, y) of a point prompt.
    std::optional<std::pair<std::int32_t, std::int32_t>> points;
    /// 0 or 1.
    std::optional<std::int32_t> pointLabel;
    /// x1, y1, x2, y2 of a box prompt.
    std::optional<std::array<std::int32_t, 4>> boundingBox;

    TAVK_BETA_CONFIG_MESSAGE(FastSAMParserConfig)

    /// Thresholds in [0, 1], a label of 0 or 1, an ordered box with positive x2 and y2, and
    /// the data the prompt needs.
    bool validate() const;

    /// Sets `confidenceThreshold`; throws std::runtime_error "Invalid FastSAM parser configuration." when the
    /// result would not validate.
    void setConfidenceThreshold(float threshold);
    /// Sets `iouThreshold`; fails as setConfidenceThreshold.
    void setIouThreshold(float threshold);
    /// Sets `maskConfidence`; fails as setConfidenceThreshold.
    void setMaskConfidence(float threshold);
    /// Sets `prompt`; throws std::runtime_error "The selected FastSAM prompt is missing its required data." when
    /// the prompt's data is not set (or another member is out of range). Set the point or box first.
    void setPrompt(Prompt value);
    /// Stores the point without a check.
    void setPoints(std::int32_t x, std::int32_t y);
    /// Sets `pointLabel`; throws std::runtime_error "FastSAM point label must be 0 or 1." otherwise.
    void setPointLabel(std::int32_t label);
    /// Sets `boundingBox` (x1, y1, x2, y2); throws std::runtime_error "FastSAM bounding box must have ordered
    /// coordinates and positive x2/y2 values." unless x1 < x2, y1 < y2 and x2, y2 > 0.
    void setBoundingBox(const std::array<std::int32_t, 4>& box);

    /// Minimum confidence of a detection kept, 0..1.
    float getConfidenceThreshold() const { return confidenceThreshold; }
    /// Overlap threshold of non-maximum suppression, 0..1.
    float getIouThreshold() const { return iouThreshold; }
    /// Threshold applied to mask values, 0..1.
    float getMaskConfidence() const { return maskConfidence; }
    /// Which masks the parser returns.
    Prompt getPrompt() const { return prompt; }
    /// (x, y) of the point prompt, empty when unset.
    std::optional<std::pair<std::int32_t, std::int32_t>> getPoints() const { return points; }
    /// Label 0 or 1 of the point prompt, empty when unset.
    std::optional<std::int32_t> getPointLabel() const { return pointLabel; }
    /// x1, y1, x2, y2 of the box prompt, empty when unset.
    std::optional<std::array<std::int32_t, 4>> getBoundingBox() const { return boundingBox; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(FastSAMParserConfig, confidenceThreshold, iouThreshold, maskConfidence, prompt, points, pointLabel,
                     boundingBox)
};

/// Run-time settings of the HRNet keypoint parser.
class TAVK_API HRNetParserConfig : public Buffer {
public:
    float scoreThreshold = 0.5f;  ///< minimum score of a keypoint kept, 0..1

    TAVK_BETA_CONFIG_MESSAGE(HRNetParserConfig)
    /// True when `scoreThreshold` lies in [0, 1] (NaN fails).
    bool validate() const;
    /// Sets `scoreThreshold`; throws std::runtime_error "Score threshold must be between 0 and 1." otherwise.
    void setScoreThreshold(float threshold);
    /// Minimum score of a keypoint kept, 0..1.
    float getScoreThreshold() const { return scoreThreshold; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(HRNetParserConfig, scoreThreshold)
};

/// Run-time settings of the SuperAnimal keypoint parser.
class TAVK_API SuperAnimalParserConfig : public Buffer {
public:
    float scoreThreshold = 0.5f;  ///< minimum score of a keypoint kept, 0..1

    TAVK_BETA_CONFIG_MESSAGE(SuperAnimalParserConfig)
    /// True when `scoreThreshold` lies in [0, 1] (NaN fails).
    bool validate() const;
    /// Sets `scoreThreshold`; throws std::runtime_error "Score threshold must be between 0 and 1." otherwise.
    void setScoreThreshold(float threshold);
    /// Minimum score of a keypoint kept, 0..1.
    float getScoreThreshold() const { return scoreThreshold; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SuperAnimalParserConfig, scoreThreshold)
};

/// Run-time settings of the MLSD line-segment parser.
class TAVK_API MLSDParserConfig : public Buffer {
public:
    std::int32_t topK = 200;          ///< number of best line candidates the decoder considers, > 0
    float scoreThreshold = 0.1f;      ///< minimum score of a line candidate, 0..1
    float distanceThreshold = 20.0f;  ///< distance threshold of the line decoding, >= 0

    TAVK_BETA_CONFIG_MESSAGE(MLSDParserConfig)
    /// True when `topK` > 0, `scoreThreshold` lies in [0, 1] and `distanceThreshold` >= 0 (NaN fails).
    bool validate() const;
    /// Sets `topK`; throws std::runtime_error "Top K must be positive." otherwise.
    void setTopK(std::int32_t value);
    /// Sets `scoreThreshold`; throws std::runtime_error "Score threshold must be between 0 and 1." otherwise.
    void setScoreThreshold(float threshold);
    /// Sets `distanceThreshold`; throws std::runtime_error "Distance threshold must be nonnegative." otherwise.
    void setDistanceThreshold(float threshold);
    /// Number of best line candidates the decoder considers.
    std::int32_t getTopK() const { return topK; }
    /// Minimum score of a line candidate, 0..1.
    float getScoreThreshold() const { return scoreThreshold; }
    /// Distance threshold of the line decoding.
    float getDistanceThreshold() const { return distanceThreshold; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(MLSDParserConfig, topK, scoreThreshold, distanceThreshold)
};

/// Confidence and IoU thresholds with a detection limit; MPPalmDetection, SCRFD and YuNet
/// share this form and differ in their defaults and in the range of `maxDetections` (the
/// class blocks after the macro give each class's own documentation).
#define TAVK_BETA_DETECTION_CONFIG(Class, confidenceDefault, iouDefault, maxDefault)                              \
    class TAVK_API Class : public Buffer {                                                                        \
    public:                                                                                                       \
        float confidenceThreshold = confidenceDefault; /**< score a detection must pass to be kept, 0..1 */       \
        /** overlap (IoU, 0..1) above which non-maximum suppression drops the weaker of two detections */         \
        float iouThreshold = iouDefault;                                                                          \
        std::int32_t maxDetections = maxDefault; /**< largest number of detections one message holds */           \
        TAVK_BETA_CONFIG_MESSAGE(Class)                                                                           \
        bool validate() const;                                                                                    \
        /** Sets `confidenceThreshold`; throws std::runtime_error "Confidence threshold must be between 0 and 1." \
            and changes nothing when the configuration with the new value would not validate. */                  \
        void setConfidenceThreshold(float threshold);                                                             \
        /** Sets `iouThreshold`; throws std::runtime_error "IoU threshold must be between 0 and 1." and changes   \
            nothing when the configuration with the new value would not validate. */                              \
        void setIouThreshold(float threshold);                                                                    \
        void setMaxDetections(std::int32_t value);                                                                \
        /** Score a detection must pass to be kept, 0..1. */                                                      \
        float getConfidenceThreshold() const { return confidenceThreshold; }                                      \
        /** Overlap threshold of non-maximum suppression, 0..1. */                                                \
        float getIouThreshold() const { return iouThreshold; }                                                    \
        /** Largest number of detections one message holds. */                                                    \
        std::int32_t getMaxDetections() const { return maxDetections; }                                           \
        /** The JSON form ("confidenceThreshold", "iouThreshold", "maxDetections"), indented, for logs and        \
            messages. */                                                                                          \
        std::string str() const;                                                                                  \
        TAVK_MEMBER_LIST(Class, confidenceThreshold, iouThreshold, maxDetections)                                 \
    };

/// @class tavk::beta::MPPalmDetectionParserConfig
/// Run-time settings of the MediaPipe palm-detection parser: a palm is kept when its score,
/// after the logistic function, is above `confidenceThreshold` (a score equal to it is dropped).
/// Defaults 0.5, 0.5 and 100.

/// @fn bool tavk::beta::MPPalmDetectionParserConfig::validate() const
/// True when both thresholds lie in [0, 1] and `maxDetections` > 0 (NaN fails).

/// @fn void tavk::beta::MPPalmDetectionParserConfig::setMaxDetections(std::int32_t value)
/// Sets `maxDetections`; throws std::runtime_error "Maximum detections must be positive." and
/// changes nothing when the configuration with the new value would not validate.
TAVK_BETA_DETECTION_CONFIG(MPPalmDetectionParserConfig, 0.5f, 0.5f, 100)

/// @class tavk::beta::SCRFDParserConfig
/// Run-time settings of the SCRFD face-detection parser: a face is kept when its score is at
/// least `confidenceThreshold`. Defaults 0.5, 0.5 and 100.

/// @fn bool tavk::beta::SCRFDParserConfig::validate() const
/// True when both thresholds lie in [0, 1] and `maxDetections` > 0 (NaN fails).

/// @fn void tavk::beta::SCRFDParserConfig::setMaxDetections(std::int32_t value)
/// Sets `maxDetections`; throws std::runtime_error "Maximum detections must be positive." and
/// changes nothing when the configuration with the new value would not validate.
TAVK_BETA_DETECTION_CONFIG(SCRFDParserConfig, 0.5f, 0.5f, 100)

/// @class tavk::beta::YuNetParserConfig
/// Run-time settings of the YuNet face-detection parser: a face is kept when its score is above
/// `confidenceThreshold`. `maxDetections` has no range: 0 or below means no limit. Defaults 0.8,
/// 0.3 and 5000.

/// @fn bool tavk::beta::YuNetParserConfig::validate() const
/// True when both thresholds lie in [0, 1] (NaN fails); any `maxDetections` passes.

/// @fn void tavk::beta::YuNetParserConfig::setMaxDetections(std::int32_t value)
/// Sets `maxDetections` to any value, except when a threshold is already out of range: then it
/// throws std::runtime_error "Invalid YuNet parser configuration." and changes nothing.
TAVK_BETA_DETECTION_CONFIG(YuNetParserConfig, 0.8f, 0.3f, 5000)

#undef TAVK_BETA_DETECTION_CONFIG

/// Run-time settings of the PPTextDetection text-detection parser.
class TAVK_API PPTextDetectionParserConfig : public Buffer {
public:
    float confidenceThreshold = 0.5f;  ///< minimum confidence of a text region kept, 0..1
    float maskThreshold = 0.25f;       ///< threshold applied to the text probability map, 0..1
    std::int32_t maxDetections = 100;  ///< largest number of text regions returned, > 0

    TAVK_BETA_CONFIG_MESSAGE(PPTextDetectionParserConfig)
    /// True when both thresholds lie in [0, 1] and `maxDetections` > 0 (NaN fails).
    bool validate() const;
    /// Sets `confidenceThreshold`; throws std::runtime_error "Confidence threshold must be between 0 and 1."
    /// otherwise.
    void setConfidenceThreshold(float threshold);
    /// Sets `maskThreshold`; throws std::runtime_error "Mask threshold must be between 0 and 1." otherwise.
    void setMaskThreshold(float threshold);
    /// Sets `maxDetections`; throws std::runtime_error "Maximum detections must be positive." otherwise.
    void setMaxDetections(std::int32_t value);
    /// Minimum confidence of a text region kept, 0..1.
    float getConfidenceThreshold() const { return confidenceThreshold; }
    /// Threshold applied to the text probability map, 0..1.
    float getMaskThreshold() const { return maskThreshold; }
    /// Largest number of text regions returned.
    std::int32_t getMaxDetections() const { return maxDetections; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(PPTextDetectionParserConfig, confidenceThreshold, maskThreshold, maxDetections)
};

/// Run-time settings of the RF-DETR detection and segmentation parser.
class TAVK_API RFDETRParserConfig : public Buffer {
public:
    float confidenceThreshold = 0.5f;  ///< minimum confidence of a detection kept, 0..1
    std::int32_t maxDetections = 300;  ///< largest number of detections returned, > 0
    float maskConfidence = 0.5f;       ///< threshold applied to mask values, 0..1

    TAVK_BETA_CONFIG_MESSAGE(RFDETRParserConfig)
    /// True when both thresholds lie in [0, 1] and `maxDetections` > 0 (NaN fails).
    bool validate() const;
    /// Sets `confidenceThreshold`; throws std::runtime_error "Confidence threshold must be between 0 and 1."
    /// otherwise.
    void setConfidenceThreshold(float threshold);
    /// Sets `maxDetections`; throws std::runtime_error "Maximum detections must be positive." otherwise.
    void setMaxDetections(std::int32_t value);
    /// Sets `maskConfidence`; throws std::runtime_error "Mask confidence must be between 0 and 1." otherwise.
    void setMaskConfidence(float threshold);
    /// Minimum confidence of a detection kept, 0..1.
    float getConfidenceThreshold() const { return confidenceThreshold; }
    /// Largest number of detections returned.
    std::int32_t getMaxDetections() const { return maxDetections; }
    /// Threshold applied to mask values, 0..1.
    float getMaskConfidence() const { return maskConfidence; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(RFDETRParserConfig, confidenceThreshold, maxDetections, maskConfidence)
};

/// Run-time settings of the classification-sequence parser, which decodes a sequence of classes.
class TAVK_API ClassificationSequenceParserConfig : public Buffer {
public:
    std::vector<std::int32_t> ignoredIndexes;  ///< class indexes left out of the decoded sequence, each >= 0
    bool removeDuplicates = false;             ///< collapse repeated classes in the sequence
    bool concatenateClasses = false;           ///< join the class names of the sequence into one result

    TAVK_BETA_CONFIG_MESSAGE(ClassificationSequenceParserConfig)
    /// False when an ignored index is negative.
    bool validate() const;
    /// Replaces `ignoredIndexes`; throws std::runtime_error "Ignored indexes must be nonnegative." (keeping the
    /// old list) when one is negative.
    void setIgnoredIndexes(const std::vector<std::int32_t>& indexes);
    /// Sets `removeDuplicates`.
    void setRemoveDuplicates(bool value) { removeDuplicates = value; }
    /// Sets `concatenateClasses`.
    void setConcatenateClasses(bool value) { concatenateClasses = value; }
    /// A copy of the class indexes left out of the sequence.
    std::vector<std::int32_t> getIgnoredIndexes() const { return ignoredIndexes; }
    /// True when repeated classes are collapsed.
    bool getRemoveDuplicates() const { return removeDuplicates; }
    /// True when the class names are joined into one result.
    bool getConcatenateClasses() const { return concatenateClasses; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ClassificationSequenceParserConfig, ignoredIndexes, removeDuplicates, concatenateClasses)
};

/// Run-time settings of the map-output parser, which turns a network output into a per-pixel map.
class TAVK_API MapOutputParserConfig : public Buffer {
public:
    bool minMaxScaling = false;  ///< rescale the output map from its minimum and maximum

    TAVK_BETA_CONFIG_MESSAGE(MapOutputParserConfig)
    /// Always true: the one setting has no range.
    bool validate() const { return true; }
    /// Sets `minMaxScaling`.
    void setMinMaxScaling(bool value) { minMaxScaling = value; }
    /// True when the output map is rescaled from its minimum and maximum.
    bool getMinMaxScaling() const { return minMaxScaling; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(MapOutputParserConfig, minMaxScaling)
};

/// The one limit of the XFeat mono and stereo parsers; the two classes differ only in their tag.
#define TAVK_BETA_XFEAT_CONFIG(Class)                                                                        \
    class TAVK_API Class : public Buffer {                                                                   \
    public:                                                                                                  \
        /** largest number of keypoints the XFeat detection keeps per frame, best scores first; > 0 */       \
        std::int32_t maxKeypoints = 4096;                                                                    \
        TAVK_BETA_CONFIG_MESSAGE(Class)                                                                      \
        /** True when `maxKeypoints` > 0. */                                                                 \
        bool validate() const { return maxKeypoints > 0; }                                                   \
        /** Sets `maxKeypoints`; throws std::runtime_error "Maximum keypoints must be positive." and changes \
            nothing for 0 or less. */                                                                        \
        void setMaxKeypoints(std::int32_t value);                                                            \
        /** Largest number of keypoints kept per frame. */                                                   \
        std::int32_t getMaxKeypoints() const { return maxKeypoints; }                                        \
        /** The JSON form ("maxKeypoints"), indented, for logs and messages. */                              \
        std::string str() const;                                                                             \
        TAVK_MEMBER_LIST(Class, maxKeypoints)                                                                \
    };

/// @class tavk::beta::XFeatMonoParserConfig
/// Run-time settings of the XFeat mono parser, which matches every frame's keypoints against
/// those of a reference frame.
TAVK_BETA_XFEAT_CONFIG(XFeatMonoParserConfig)

/// @class tavk::beta::XFeatStereoParserConfig
/// Run-time settings of the XFeat stereo parser, which matches the keypoints of a reference and a
/// target image; the limit applies to each of the two.
TAVK_BETA_XFEAT_CONFIG(XFeatStereoParserConfig)

#undef TAVK_BETA_XFEAT_CONFIG
#undef TAVK_BETA_CONFIG_MESSAGE

}  // namespace tavk::beta
