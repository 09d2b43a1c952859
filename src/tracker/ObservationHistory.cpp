#include "tracker/ObservationHistory.hpp"

#include <algorithm>

namespace tavk::impl {

ObservationHistory::ObservationHistory(std::initializer_list<std::pair<int, Eigen::VectorXf>> entries) {
    for (const auto& [age, box] : entries) record(age, box);
}

std::size_t ObservationHistory::lowerBound(int age) const {
    if (count_ == 0) return 0;
    // Ages are distinct and ascending, so `age` cannot lie further back than its distance from
    // the newest: a track's look-ups, a few frames back, read only the ring's last cache line.
    const long long back = static_cast<long long>(newestAge()) - age;
    if (back < 0) return count_;
    std::size_t lo = back < static_cast<long long>(count_) ? count_ - 1 - static_cast<std::size_t>(back) : 0;
    std::size_t hi = count_;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (ages_[physical(mid)] < age) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

const Eigen::VectorXf* ObservationHistory::find(int age) const {
    const std::size_t k = lowerBound(age);
    if (k == count_ || ages_[physical(k)] != age) return nullptr;
    return &boxes_[physical(k)];
}

void ObservationHistory::straighten() {
    if (head_ == 0) return;
    std::rotate(ages_.begin(), ages_.begin() + static_cast<std::ptrdiff_t>(head_), ages_.end());
    std::rotate(boxes_.begin(), boxes_.begin() + static_cast<std::ptrdiff_t>(head_), boxes_.end());
    head_ = 0;
}

void ObservationHistory::record(int age, const Eigen::VectorXf& box) {
    // Ages only grow along a track: the common case appends, into a slot freed earlier when
    // there is one (its storage is reused when the sizes agree).
    if (count_ == 0 || newestAge() < age) {
        if (count_ < ages_.size()) {
            const std::size_t slot = physical(count_);
            ages_[slot] = age;
            boxes_[slot] = box;
        } else {
            straighten();
            ages_.push_back(age);
            boxes_.push_back(box);
        }
        ++count_;
        return;
    }
    const std::size_t k = lowerBound(age);
    if (ages_[physical(k)] == age) {
        boxes_[physical(k)] = box;
        return;
    }
    // An age older than the newest: kept in order, as a sorted map would.
    straighten();
    ages_.resize(count_);
    boxes_.resize(count_);
    ages_.insert(ages_.begin() + static_cast<std::ptrdiff_t>(k), age);
    boxes_.insert(boxes_.begin() + static_cast<std::ptrdiff_t>(k), box);
    ++count_;
}

void ObservationHistory::dropOldest() {
    if (count_ == 0) return;
    head_ = physical(1);
    --count_;
    if (count_ == 0) head_ = 0;
}

}  // namespace tavk::impl
