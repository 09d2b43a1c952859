#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Run-time configuration of virtual pattern projection over a disparity input; only the
/// configuration travels.
class TAVK_API VppConfig : public Buffer {
public:
    /// How the projected patches are coloured.
    enum class PatchColoringType : std::int32_t {
        RANDOM = 0,  ///< Random patch colours (the default).
        MAXDIST = 1  ///< Colours by the device's maximum-distance rule.
    };

    /// Where the pattern is injected.
    struct InjectionParameters {
        bool useInjection = true;       ///< Inject the pattern at all.
        std::int32_t kernelSize = 3;    ///< Window, in pixels, over which the image's own texture is measured.
        float textureThreshold = 0.5f;  ///< Pixels whose own texture (grey variance) lies below this are painted.
        /// Least disparity confidence of a painted pixel, as a share of full confidence.
        float confidenceThreshold = 0.5f;
        std::int32_t morphologyIterations = 5;  ///< Passes of the morphological clean-up of the injection mask.
        bool useMorphology = true;              ///< Clean the injection mask morphologically.
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(InjectionParameters, useInjection, kernelSize, textureThreshold, confidenceThreshold,
                         morphologyIterations, useMorphology)
    };

    float blending = 0.5f;          ///< Weight of the pattern against the image, 0..1.
    float distanceGamma = 0.3f;     ///< Gamma of the device's distance weighting.
    std::uint8_t maxPatchSize = 3;  ///< Largest pattern patch, in pixels.
    PatchColoringType patchColoringType = PatchColoringType::RANDOM;  ///< How patches are coloured.
    bool uniformPatch = true;                                         ///< Fill each patch with one colour.
    InjectionParameters injectionParameters;                          ///< Where the pattern goes.
    std::int32_t maxNumThreads = 1;                                   ///< Worker threads the device may use.
    std::int32_t maxFPS = 0;  ///< Frame-rate limit passed to the device (0 by default).

    VppConfig() = default;
    ~VppConfig() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::VppConfig; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(VppConfig, blending, distanceGamma, maxPatchSize, patchColoringType, uniformPatch,
                     injectionParameters, maxNumThreads, maxFPS)
};

}  // namespace tavk
