#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace cv {
template <typename T>
class Point_;
}

namespace vrnf {

class Descriptor;
class SIFTDescriptor;
class CharucoDescriptor;

/// One per-feature quantity kept kind by kind: kind 0 points, kind 1 SIFT, kind 2 ChArUco.
/// Once shared a storage is read-only; a step that needs other contents makes a new storage.
template <class A, class B, class C>
class FeatureDependentStorage {
public:
    using PointContainer = std::vector<std::remove_const_t<A>>;
    using SiftContainer = std::vector<std::remove_const_t<B>>;
    using CharucoContainer = std::vector<std::remove_const_t<C>>;

    /// Three new empty containers. The descriptor storage keeps its `containers` list empty.
    FeatureDependentStorage()
        : point(std::make_shared<PointContainer>()),
          sift(std::make_shared<SiftContainer>()),
          charuco(std::make_shared<CharucoContainer>()) {
        if constexpr(!isDescriptorStorage) updateContainerList();
    }
    /// A deep copy: no container is shared with `other`.
    FeatureDependentStorage(const FeatureDependentStorage& other)
        : point(std::make_shared<PointContainer>(*other.point)),
          sift(std::make_shared<SiftContainer>(*other.sift)),
          charuco(std::make_shared<CharucoContainer>(*other.charuco)) {
        if constexpr(!isDescriptorStorage) updateContainerList();
    }
    FeatureDependentStorage(PointContainer pointItems, SiftContainer siftItems, CharucoContainer charucoItems)
        : point(std::make_shared<PointContainer>(std::move(pointItems))),
          sift(std::make_shared<SiftContainer>(std::move(siftItems))),
          charuco(std::make_shared<CharucoContainer>(std::move(charucoItems))) {
        updateContainerList();
    }
    FeatureDependentStorage& operator=(const FeatureDependentStorage&) = delete;
    virtual ~FeatureDependentStorage() = default;

    /// Points `containers` at the three current containers, in kind order.
    void updateContainerList() { containers = {point, sift, charuco}; }

    /// Whether the container lengths are equal kind by kind.
    bool sameShape(const FeatureDependentStorage& other) const {
        return point->size() == other.point->size() && sift->size() == other.sift->size() &&
               charuco->size() == other.charuco->size();
    }
    std::size_t totalSize() const { return point->size() + sift->size() + charuco->size(); }
    std::size_t kindSize(std::size_t kind) const {
        return kind == 0 ? point->size() : kind == 1 ? sift->size() : charuco->size();
    }

    std::shared_ptr<PointContainer> point;
    std::shared_ptr<SiftContainer> sift;
    std::shared_ptr<CharucoContainer> charuco;
    /// The same three containers, type-erased, in kind order.
    std::vector<std::shared_ptr<void>> containers;

private:
    static constexpr bool isDescriptorStorage = std::is_same_v<std::remove_const_t<A>, Descriptor>;
};

using PointStorage = FeatureDependentStorage<cv::Point_<double>, cv::Point_<double>, cv::Point_<double>>;
using IndexStorage = FeatureDependentStorage<uint64_t, uint64_t, uint64_t>;
using ScalarStorage = FeatureDependentStorage<double, double, double>;
using DescriptorStorage = FeatureDependentStorage<Descriptor const, SIFTDescriptor const, CharucoDescriptor const>;

}  // namespace vrnf
