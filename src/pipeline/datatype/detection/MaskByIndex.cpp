// The 0/1 mask of one label. The vector is built from an iterator that yields each result, so
// its memory is written once: a vector sized first is filled with zeros, a whole pass over a
// mask's worth of bytes before the compare writes them again. The constructor's copy loop is
// vectorised by the compiler (this file is built with a cost model that allows it).
#include <cstddef>
#include <iterator>

#include "pipeline/datatype/detection/LabelMask.hpp"

namespace tavk::detail {

namespace {

class HitIterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::uint8_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::uint8_t;

    HitIterator() = default;
    HitIterator(const std::uint8_t* at, std::uint8_t index) : at(at), index(index) {}

    std::uint8_t operator*() const { return *at == index ? 1 : 0; }
    std::uint8_t operator[](difference_type n) const { return at[n] == index ? 1 : 0; }
    HitIterator& operator++() { ++at; return *this; }
    HitIterator operator++(int) { auto before = *this; ++at; return before; }
    HitIterator& operator--() { --at; return *this; }
    HitIterator operator--(int) { auto before = *this; --at; return before; }
    HitIterator& operator+=(difference_type n) { at += n; return *this; }
    HitIterator& operator-=(difference_type n) { at -= n; return *this; }
    friend HitIterator operator+(HitIterator i, difference_type n) { return i += n; }
    friend HitIterator operator+(difference_type n, HitIterator i) { return i += n; }
    friend HitIterator operator-(HitIterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const HitIterator& a, const HitIterator& b) { return a.at - b.at; }
    friend bool operator==(const HitIterator& a, const HitIterator& b) { return a.at == b.at; }
    friend auto operator<=>(const HitIterator& a, const HitIterator& b) { return a.at <=> b.at; }

private:
    const std::uint8_t* at = nullptr;
    std::uint8_t index = 0;
};

}  // namespace

std::vector<std::uint8_t> maskByIndex(std::span<const std::uint8_t> bytes, std::uint8_t index) {
    const HitIterator first(bytes.data(), index);
    return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(bytes.size()));
}

}  // namespace tavk::detail
