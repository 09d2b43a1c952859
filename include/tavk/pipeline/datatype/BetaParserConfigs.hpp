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

#define TAVK_BETA_CONFIG_MESSAGE(Class)                                                         \
    Class() = default;                                                                          \
    ~Class() override;                                                                          \
    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override; \
    DatatypeEnum getDatatype() const override {                                                 \
        return DatatypeEnum::Class;                                                             \
    }

class TAVK_API FastSAMParserConfig : public Buffer {
public:
    /// Which masks the parser returns: all, those under a point, or those in a box.
    enum class Prompt : std::int32_t { EVERYTHING = 0, POINT = 1, BBOX = 2 };

    float confidenceThreshold = 0.5f;
    float iouThreshold = 0.5f;
    float maskConfidence = 0.5f;
    Prompt prompt = Prompt::EVERYTHING;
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

    void setConfidenceThreshold(float threshold);
    void setIouThreshold(float threshold);
    void setMaskConfidence(float threshold);
    void setPrompt(Prompt value);
    /// Stores the point without a check.
    void setPoints(std::int32_t x, std::int32_t y);
    void setPointLabel(std::int32_t label);
    void setBoundingBox(const std::array<std::int32_t, 4>& box);

    float getConfidenceThreshold() const { return confidenceThreshold; }
    float getIouThreshold() const { return iouThreshold; }
    float getMaskConfidence() const { return maskConfidence; }
    Prompt getPrompt() const { return prompt; }
    std::optional<std::pair<std::int32_t, std::int32_t>> getPoints() const { return points; }
    std::optional<std::int32_t> getPointLabel() const { return pointLabel; }
    std::optional<std::array<std::int32_t, 4>> getBoundingBox() const { return boundingBox; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(FastSAMParserConfig, confidenceThreshold, iouThreshold, maskConfidence, prompt, points, pointLabel,
                     boundingBox)
};

class TAVK_API HRNetParserConfig : public Buffer {
public:
    float scoreThreshold = 0.5f;

    TAVK_BETA_CONFIG_MESSAGE(HRNetParserConfig)
    bool validate() const;
    void setScoreThreshold(float threshold);
    float getScoreThreshold() const { return scoreThreshold; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(HRNetParserConfig, scoreThreshold)
};

class TAVK_API SuperAnimalParserConfig : public Buffer {
public:
    float scoreThreshold = 0.5f;

    TAVK_BETA_CONFIG_MESSAGE(SuperAnimalParserConfig)
    bool validate() const;
    void setScoreThreshold(float threshold);
    float getScoreThreshold() const { return scoreThreshold; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(SuperAnimalParserConfig, scoreThreshold)
};

class TAVK_API MLSDParserConfig : public Buffer {
public:
    std::int32_t topK = 200;
    float scoreThreshold = 0.1f;
    float distanceThreshold = 20.0f;

    TAVK_BETA_CONFIG_MESSAGE(MLSDParserConfig)
    bool validate() const;
    void setTopK(std::int32_t value);
    void setScoreThreshold(float threshold);
    void setDistanceThreshold(float threshold);
    std::int32_t getTopK() const { return topK; }
    float getScoreThreshold() const { return scoreThreshold; }
    float getDistanceThreshold() const { return distanceThreshold; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(MLSDParserConfig, topK, scoreThreshold, distanceThreshold)
};

/// Confidence and IoU thresholds with a detection limit; MPPalmDetection, SCRFD and YuNet
/// share this form and differ in their defaults.
#define TAVK_BETA_DETECTION_CONFIG(Class, confidenceDefault, iouDefault, maxDefault) \
    class TAVK_API Class : public Buffer {                                           \
    public:                                                                          \
        float confidenceThreshold = confidenceDefault;                               \
        float iouThreshold = iouDefault;                                             \
        std::int32_t maxDetections = maxDefault;                                     \
        TAVK_BETA_CONFIG_MESSAGE(Class)                                              \
        bool validate() const;                                                       \
        void setConfidenceThreshold(float threshold);                                \
        void setIouThreshold(float threshold);                                       \
        void setMaxDetections(std::int32_t value);                                   \
        float getConfidenceThreshold() const { return confidenceThreshold; }         \
        float getIouThreshold() const { return iouThreshold; }                       \
        std::int32_t getMaxDetections() const { return maxDetections; }              \
        std::string str() const;                                                     \
        TAVK_MEMBER_LIST(Class, confidenceThreshold, iouThreshold, maxDetections)    \
    };

TAVK_BETA_DETECTION_CONFIG(MPPalmDetectionParserConfig, 0.5f, 0.5f, 100)
TAVK_BETA_DETECTION_CONFIG(SCRFDParserConfig, 0.5f, 0.5f, 100)
TAVK_BETA_DETECTION_CONFIG(YuNetParserConfig, 0.8f, 0.3f, 5000)

#undef TAVK_BETA_DETECTION_CONFIG

class TAVK_API PPTextDetectionParserConfig : public Buffer {
public:
    float confidenceThreshold = 0.5f;
    float maskThreshold = 0.25f;
    std::int32_t maxDetections = 100;

    TAVK_BETA_CONFIG_MESSAGE(PPTextDetectionParserConfig)
    bool validate() const;
    void setConfidenceThreshold(float threshold);
    void setMaskThreshold(float threshold);
    void setMaxDetections(std::int32_t value);
    float getConfidenceThreshold() const { return confidenceThreshold; }
    float getMaskThreshold() const { return maskThreshold; }
    std::int32_t getMaxDetections() const { return maxDetections; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(PPTextDetectionParserConfig, confidenceThreshold, maskThreshold, maxDetections)
};

class TAVK_API RFDETRParserConfig : public Buffer {
public:
    float confidenceThreshold = 0.5f;
    std::int32_t maxDetections = 300;
    float maskConfidence = 0.5f;

    TAVK_BETA_CONFIG_MESSAGE(RFDETRParserConfig)
    bool validate() const;
    void setConfidenceThreshold(float threshold);
    void setMaxDetections(std::int32_t value);
    void setMaskConfidence(float threshold);
    float getConfidenceThreshold() const { return confidenceThreshold; }
    std::int32_t getMaxDetections() const { return maxDetections; }
    float getMaskConfidence() const { return maskConfidence; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(RFDETRParserConfig, confidenceThreshold, maxDetections, maskConfidence)
};

class TAVK_API ClassificationSequenceParserConfig : public Buffer {
public:
    std::vector<std::int32_t> ignoredIndexes;
    bool removeDuplicates = false;
    bool concatenateClasses = false;

    TAVK_BETA_CONFIG_MESSAGE(ClassificationSequenceParserConfig)
    /// False when an ignored index is negative.
    bool validate() const;
    void setIgnoredIndexes(const std::vector<std::int32_t>& indexes);
    void setRemoveDuplicates(bool value) { removeDuplicates = value; }
    void setConcatenateClasses(bool value) { concatenateClasses = value; }
    std::vector<std::int32_t> getIgnoredIndexes() const { return ignoredIndexes; }
    bool getRemoveDuplicates() const { return removeDuplicates; }
    bool getConcatenateClasses() const { return concatenateClasses; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(ClassificationSequenceParserConfig, ignoredIndexes, removeDuplicates, concatenateClasses)
};

class TAVK_API MapOutputParserConfig : public Buffer {
public:
    bool minMaxScaling = false;

    TAVK_BETA_CONFIG_MESSAGE(MapOutputParserConfig)
    bool validate() const { return true; }
    void setMinMaxScaling(bool value) { minMaxScaling = value; }
    bool getMinMaxScaling() const { return minMaxScaling; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(MapOutputParserConfig, minMaxScaling)
};

#define TAVK_BETA_XFEAT_CONFIG(Class)                                 \
    class TAVK_API Class : public Buffer {                            \
    public:                                                           \
        std::int32_t maxKeypoints = 4096;                             \
        TAVK_BETA_CONFIG_MESSAGE(Class)                               \
        bool validate() const { return maxKeypoints > 0; }            \
        void setMaxKeypoints(std::int32_t value);                     \
        std::int32_t getMaxKeypoints() const { return maxKeypoints; } \
        std::string str() const;                                      \
        TAVK_MEMBER_LIST(Class, maxKeypoints)                         \
    };

TAVK_BETA_XFEAT_CONFIG(XFeatMonoParserConfig)
TAVK_BETA_XFEAT_CONFIG(XFeatStereoParserConfig)

#undef TAVK_BETA_XFEAT_CONFIG
#undef TAVK_BETA_CONFIG_MESSAGE

}  // namespace tavk::beta
