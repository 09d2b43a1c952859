#pragma once

#include "core/InternalApi.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace vrnf {

/// A row mask: entry i true keeps row i. An empty mask is not sized yet and keeps every row;
/// the first use sizes it to the input's row count, all true. That sizing happens once, under
/// a once-flag, so a filter shared as const may be used from several tasks at the same time.
class VRNF_INTERNAL_API Filter {
public:
    Filter() : Filter(nullptr, 0) {}
    /// Shares `mask`; a negative `keptCount` becomes the number of true entries of the mask.
    Filter(std::shared_ptr<std::vector<bool>> mask, int64_t keptCount);
    /// Copies share the mask object, as the source does.
    Filter(const Filter& other);
    Filter& operator=(const Filter& other);
    virtual ~Filter() = default;

    /// Cuts `matrix` down to the kept rows, in order.
    virtual void applyInPlace(cv::Mat& matrix) const;
    /// A new matrix of the kept rows.
    virtual cv::Mat apply(const cv::Mat& in) const;
    /// (kept rows, rejected rows), each in input order.
    virtual std::pair<cv::Mat, cv::Mat> split(const cv::Mat& in) const;

    /// A new vector of the items whose entry is true. A non-empty mask shorter than `items`
    /// fails with std::out_of_range; surplus mask entries are ignored.
    template <class T>
    std::vector<T> apply(const std::vector<T>& items) const {
        sizeTo(items.size());
        const std::vector<bool>& entries = *mask();
        std::vector<T> out;
        out.reserve(keptCount());
        for(std::size_t i = 0; i < items.size(); ++i) {
            if(entries.at(i)) out.push_back(items[i]);
        }
        return out;
    }

    /// Sizes an empty mask to `rows` entries, all true (once; later calls change nothing).
    void sizeTo(std::size_t rows) const;
    /// The mask: the sized one once the filter has been used, else the one it was made with.
    std::shared_ptr<std::vector<bool>> mask() const;
    std::size_t keptCount() const;
    bool isSized() const { return sized.load(std::memory_order_acquire); }

private:
    /// Row i of the mask's walk for `keptCount` kept rows; throws when the mask runs out.
    template <class CopyRow>
    void walkKept(CopyRow copyRow) const;

    std::shared_ptr<std::vector<bool>> givenMask;
    std::size_t givenCount = 0;
    mutable std::shared_ptr<std::vector<bool>> sizedMask;
    mutable std::size_t sizedCount = 0;
    mutable std::atomic<bool> sized{false};
    mutable std::once_flag sizing;
};

}  // namespace vrnf
