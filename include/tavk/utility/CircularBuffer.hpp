#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tavk::utility {

/// A ring of fixed capacity: it grows by appending until full, then each addition overwrites
/// the oldest element. Not thread-safe.
template <class T>
class CircularBuffer {
public:
    /// A capacity of 0 would leave nowhere to store anything and make every index computation
    /// divide by zero, so it is refused.
    explicit CircularBuffer(std::uint64_t capacity) : maxSize(capacity) {
        if (capacity == 0) throw std::invalid_argument("CircularBuffer capacity must be at least 1");
        buffer.reserve(capacity);
    }
    /// A copy of the elements and capacity.
    CircularBuffer(const CircularBuffer&) = default;
    /// Replaces the elements and capacity with copies of `other`'s.
    CircularBuffer& operator=(const CircularBuffer&) = default;
    virtual ~CircularBuffer() = default;

    /// Stores `value` and returns the stored element.
    T& add(T value) {
        if (buffer.size() < maxSize) {
            onAdd(value);
            buffer.push_back(std::move(value));
            return buffer.back();
        }
        onSwap(buffer[index], value);
        buffer[index] = std::move(value);
        index = (index + 1) % maxSize;
        return buffer[(maxSize + index - 1) % maxSize];
    }

    /// The number of elements stored (at most capacity()).
    std::uint64_t size() const { return buffer.size(); }
    /// The most elements kept; the oldest is replaced beyond it.
    std::uint64_t capacity() const { return maxSize; }
    /// True when nothing is stored.
    bool empty() const { return buffer.empty(); }

    /// The oldest element.
    T& first() {
        if (buffer.empty()) throw std::runtime_error("CircularBuffer is empty");
        return buffer[start()];
    }
    /// The oldest element; throws std::runtime_error when empty.
    const T& first() const {
        if (buffer.empty()) throw std::runtime_error("CircularBuffer is empty");
        return buffer[start()];
    }
    /// The newest element.
    T& last() {
        if (buffer.empty()) throw std::runtime_error("CircularBuffer is empty");
        return buffer[newestIndex(0)];
    }
    /// The newest element; throws std::runtime_error when empty.
    const T& last() const {
        if (buffer.empty()) throw std::runtime_error("CircularBuffer is empty");
        return buffer[newestIndex(0)];
    }

    /// The i-th newest element (0: the newest); i must be below size().
    T& newest(std::uint64_t i) { return buffer[newestIndex(i)]; }
    /// The i-th newest element (0: the newest); i must be below size().
    const T& newest(std::uint64_t i) const { return buffer[newestIndex(i)]; }

    /// A copy of the elements, oldest first.
    std::vector<T> getBuffer() const {
        if (buffer.size() < maxSize) return buffer;
        std::vector<T> ordered;
        ordered.reserve(buffer.size());
        ordered.insert(ordered.end(), buffer.begin() + static_cast<std::ptrdiff_t>(index), buffer.end());
        ordered.insert(ordered.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(index));
        return ordered;
    }

protected:
    /// Called before `value` overwrites `old`.
    virtual void onSwap(T& old, T& value) {
        (void)old;
        (void)value;
    }
    /// Called before `value` is appended.
    virtual void onAdd(T& value) { (void)value; }

private:
    std::uint64_t start() const { return buffer.size() < maxSize ? 0 : index; }
    std::uint64_t newestIndex(std::uint64_t i) const {
        const std::uint64_t n = buffer.size();
        return (n + start() - i - 1) % n;
    }

    std::vector<T> buffer;
    std::uint64_t maxSize;
    std::uint64_t index = 0;
};

/// A ring that keeps the sum of its elements, for a running mean.
template <class T>
class WindowedAverageBuffer : public CircularBuffer<T> {
public:
    /// A ring of `capacity` elements (at least 1).
    explicit WindowedAverageBuffer(std::uint64_t capacity) : CircularBuffer<T>(capacity) {}

    /// The sum divided by the element count.
    T getAverage() const {
        if (this->empty()) throw std::runtime_error("WindowedAverageBuffer is empty");
        // A duration is divided by a count of its own signed representation, so an early
        // (negative) delay does not turn into a huge one.
        if constexpr (requires { typename T::rep; }) {
            return sum / static_cast<typename T::rep>(this->size());
        } else {
            return sum / this->size();
        }
    }
    /// The sum of the elements stored.
    T getSum() const { return sum; }

protected:
    void onAdd(T& value) override { sum += value; }
    void onSwap(T& old, T& value) override { sum = sum - old + value; }

private:
    T sum{};
};

}  // namespace tavk::utility
