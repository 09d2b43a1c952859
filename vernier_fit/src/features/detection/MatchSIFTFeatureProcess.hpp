#pragma once

#include "core/InternalApi.hpp"

#include <memory>

#include "core/tasks/Process.hpp"
#include "features/storage/FeatureParameters.hpp"
#include "features/storage/FeatureStorage.hpp"

namespace vrnf {

/// Nearest-neighbour matching of the SIFT descriptors of two images with the ratio test:
/// FLANN for float descriptors (repeatable: the generator is reset first), brute-force Hamming
/// for byte descriptors. Fills only the index storages of its match record.
class VRNF_INTERNAL_API MatchSIFTFeatureProcess : public Process {
public:
    MatchSIFTFeatureProcess(std::shared_ptr<const FeatureStorage> features1,
                            std::shared_ptr<const FeatureStorage> features2,
                            const MatchSIFTFeaturesParameters& parameters);
    Task run() override;

    std::shared_ptr<const FeatureStorage> features1;
    std::shared_ptr<const FeatureStorage> features2;
    float ratio;
    /// Null until the run has filled and published the record.
    std::shared_ptr<const MatchStorage> matches;
};

}  // namespace vrnf
