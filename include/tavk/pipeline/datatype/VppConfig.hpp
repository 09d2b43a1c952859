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
    enum class PatchColoringType : std::int32_t { RANDOM = 0, MAXDIST = 1 };

    struct InjectionParameters {
        bool useInjection = true;
        std::int32_t kernelSize = 3;
        float textureThreshold = 0.5f;
        float confidenceThreshold = 0.5f;
        std::int32_t morphologyIterations = 5;
        bool useMorphology = true;
        /// The JSON form, indented, for logs and messages.
        std::string str() const;
        TAVK_MEMBER_LIST(InjectionParameters, useInjection, kernelSize, textureThreshold, confidenceThreshold,
                         morphologyIterations, useMorphology)
    };

    float blending = 0.5f;
    float distanceGamma = 0.3f;
    std::uint8_t maxPatchSize = 3;
    PatchColoringType patchColoringType = PatchColoringType::RANDOM;
    bool uniformPatch = true;
    InjectionParameters injectionParameters;
    std::int32_t maxNumThreads = 1;
    std::int32_t maxFPS = 0;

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
