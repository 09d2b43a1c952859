/*
 * Selects rows of a three-kind point storage by boolean masks and walks the kept ones as a single
 * sequence. begin() and end() first bring the masks to the storage's lengths, then hand out
 * iterators that hold plain pointers to filter and storage, so both must outlive the walk. The
 * iterator's state is a (kind, row) pair, and skipRejected() moves it on to the next kept row or
 * to the end position.
 */
#include "features/filters/FeatureDependentFilter.hpp"

#include <algorithm>

namespace vrnf {

namespace {
// Gives the copy its own mask vector, since a shared one would let an edit of one filter show in
// the other. The -1 asks for the kept count to be recounted.
Filter deepCopy(const Filter& source) {
    auto mask = std::make_shared<std::vector<bool>>(*source.mask());
    return Filter(std::move(mask), -1);
}
}  // namespace

FeatureDependentFilter::FeatureDependentFilter() = default;

FeatureDependentFilter::FeatureDependentFilter(const FeatureDependentFilter& other)
    : pointFilter(deepCopy(other.pointFilter)),
      siftFilter(deepCopy(other.siftFilter)),
      charucoFilter(deepCopy(other.charucoFilter)) {}

FeatureDependentFilter& FeatureDependentFilter::operator=(const FeatureDependentFilter& other) {
    if(this != &other) {
        pointFilter = deepCopy(other.pointFilter);
        siftFilter = deepCopy(other.siftFilter);
        charucoFilter = deepCopy(other.charucoFilter);
    }
    return *this;
}

bool FeatureDependentFilter::hasEmptyMask() const {
    return pointFilter.mask()->empty() || siftFilter.mask()->empty() || charucoFilter.mask()->empty();
}

const Filter& FeatureDependentFilter::filterOf(std::size_t kind) const {
    switch(kind) {
        case 0: return pointFilter;
        case 1: return siftFilter;
        case 2: return charucoFilter;
        default: throw std::out_of_range("FeatureDependentFilter has three feature kinds.");
    }
}

Filter& FeatureDependentFilter::filterOf(std::size_t kind) {
    // The lookup lives in the const overload; casting const away is legal because this overload
    // runs on a non-const object.
    return const_cast<Filter&>(static_cast<const FeatureDependentFilter&>(*this).filterOf(kind));
}

// Although const, this sizes empty masks, so a first walk changes the filter. With a container of
// 5 rows, an empty mask gets 5 entries, while one of 4 entries throws.
void FeatureDependentFilter::prepareMasks(const PointStorage& storage) const {
    const std::size_t kinds = std::min<std::size_t>(storage.containers.size(), 3);
    for(std::size_t kind = 0; kind < kinds; ++kind) filterOf(kind).sizeTo(storage.kindSize(kind));
    for(std::size_t kind = 0; kind < kinds; ++kind) {
        const std::size_t maskLength = filterOf(kind).mask()->size();
        if(maskLength != 0 && maskLength != storage.kindSize(kind)) {
            throw std::runtime_error("FeatureDependentFilter mask size and storage container size mismatch.");
        }
    }
}

FeatureDependentFilter::FilteredConstIterator FeatureDependentFilter::begin(const PointStorage& storage) const {
    prepareMasks(storage);
    FilteredConstIterator it(this, &storage, 0, 0);
    it.skipRejected();
    return it;
}

FeatureDependentFilter::FilteredConstIterator FeatureDependentFilter::end(const PointStorage& storage) const {
    prepareMasks(storage);
    // One past the last kind, at row 0: skipRejected() resets the row when it leaves a kind, so a
    // finished walk compares equal to this.
    return FilteredConstIterator(this, &storage, storage.containers.size(), 0);
}

// ---- iterator ----

FeatureDependentFilter::FilteredConstIterator::FilteredConstIterator(const FeatureDependentFilter* filter,
                                                                     const PointStorage* storage, std::size_t kind,
                                                                     std::size_t row)
    : filter(filter), storage(storage), kind(kind), row(row) {}

const std::vector<cv::Point_<double>>& FeatureDependentFilter::FilteredConstIterator::container(
    std::size_t index) const {
    return *static_cast<const std::vector<cv::Point_<double>>*>(storage->containers[index].get());
}

void FeatureDependentFilter::FilteredConstIterator::skipRejected() {
    if(storage == nullptr) return;
    const std::size_t kinds = storage->containers.size();
    while(kind < kinds) {
        if(row >= container(kind).size()) {
            row = 0;
            ++kind;
            continue;
        }
        // Kinds beyond the three have no mask, so their rows are kept.
        if(kind >= 3 || filter == nullptr) return;
        const auto mask = filter->filterOf(kind).mask();
        // With row counts 2, 0, 1 and masks {0,0}, {}, {1}, a walk from (0,0) rejects two rows,
        // passes the empty kind and stops at (2,0).
        if(mask->empty() || mask->at(row)) return;
        ++row;
    }
}

FeatureDependentFilter::FilteredConstIterator::reference FeatureDependentFilter::FilteredConstIterator::operator*()
    const {
    if(storage == nullptr || kind >= storage->containers.size()) {
        throw std::out_of_range("FeatureDependentFilter::FilteredConstIterator dereferenced at end.");
    }
    return container(kind).at(row);
}

FeatureDependentFilter::FilteredConstIterator& FeatureDependentFilter::FilteredConstIterator::operator++() {
    ++row;
    skipRejected();
    return *this;
}

FeatureDependentFilter::FilteredConstIterator FeatureDependentFilter::FilteredConstIterator::operator++(int) {
    FilteredConstIterator before = *this;
    ++*this;
    return before;
}

}  // namespace vrnf
