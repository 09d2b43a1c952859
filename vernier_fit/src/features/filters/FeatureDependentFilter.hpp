#pragma once

#include "core/InternalApi.hpp"

#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "core/model/Filter.hpp"
#include "features/storage/FeatureDependentStorage.hpp"

namespace vrnf {

/// One row mask per feature kind. An empty mask keeps every row of its kind until the filter
/// is first applied to, or walked over, a storage.
class VRNF_INTERNAL_API FeatureDependentFilter {
public:
    FeatureDependentFilter();
    /// Copies never share a mask with their source; kept counts are recounted from the copy.
    FeatureDependentFilter(const FeatureDependentFilter& other);
    FeatureDependentFilter& operator=(const FeatureDependentFilter& other);
    virtual ~FeatureDependentFilter() = default;

    /// A new storage of the kept rows, kind by kind. A mask shorter than its container fails
    /// with std::out_of_range; a longer one has its surplus entries ignored.
    template <class T>
    FeatureDependentStorage<T, T, T> apply(const FeatureDependentStorage<T, T, T>& storage) const {
        return FeatureDependentStorage<T, T, T>(pointFilter.apply(*storage.point), siftFilter.apply(*storage.sift),
                                                charucoFilter.apply(*storage.charuco));
    }

    /// True when every mask is empty or exactly as long as the matching container.
    template <class T>
    bool fits(const FeatureDependentStorage<T, T, T>& storage) const {
        for(std::size_t kind = 0; kind < 3; ++kind) {
            const std::size_t maskLength = filterOf(kind).mask()->size();
            if(maskLength != 0 && maskLength != storage.kindSize(kind)) return false;
        }
        return true;
    }

    /// True when at least one of the three masks is empty.
    bool hasEmptyMask() const;

    const Filter& filterOf(std::size_t kind) const;
    Filter& filterOf(std::size_t kind);

    /// Walks the kept rows of a point storage: kind 0 in row order, then kind 1, then kind 2.
    class FilteredConstIterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = cv::Point_<double>;
        using difference_type = std::ptrdiff_t;
        using pointer = const value_type*;
        using reference = const value_type&;

        FilteredConstIterator() = default;
        FilteredConstIterator(const FeatureDependentFilter* filter, const PointStorage* storage, std::size_t kind,
                              std::size_t row);

        reference operator*() const;
        pointer operator->() const { return &**this; }
        FilteredConstIterator& operator++();
        FilteredConstIterator operator++(int);
        bool operator==(const FilteredConstIterator& other) const = default;

    private:
        friend class FeatureDependentFilter;
        void skipRejected();
        const std::vector<cv::Point_<double>>& container(std::size_t index) const;

        const FeatureDependentFilter* filter = nullptr;
        const PointStorage* storage = nullptr;
        std::size_t kind = 0;
        std::size_t row = 0;
    };

    /// The first kept row. Sizes every empty mask to its container; throws std::runtime_error
    /// when a sized mask and its container differ in length.
    FilteredConstIterator begin(const PointStorage& storage) const;
    FilteredConstIterator end(const PointStorage& storage) const;

    Filter pointFilter;
    Filter siftFilter;
    Filter charucoFilter;

private:
    void prepareMasks(const PointStorage& storage) const;
};

}  // namespace vrnf
