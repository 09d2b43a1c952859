#pragma once

#include "utility/InternalApi.hpp"
// A track's matched boxes by the age they were observed at, oldest first, in one ring of slots
// reused from frame to frame: a long-lived track reads and replaces its newest entries without
// allocating, and its look-ups stay within a few cache lines however many tracks there are.

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

#include <Eigen/Core>

namespace tavk::impl {

class TAVK_INTERNAL_API ObservationHistory {
public:
    ObservationHistory() = default;
    /// Entries in any order; a repeated age keeps its last box.
    ObservationHistory(std::initializer_list<std::pair<int, Eigen::VectorXf>> entries);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    /// The box observed at `age`, or null.
    const Eigen::VectorXf* find(int age) const;
    /// Oldest and newest entries; only when not empty.
    int oldestAge() const { return ages_[head_]; }
    int newestAge() const { return ages_[physical(count_ - 1)]; }
    const Eigen::VectorXf& newest() const { return boxes_[physical(count_ - 1)]; }
    /// Sets the box of `age`, replacing the one already held for that age.
    void record(int age, const Eigen::VectorXf& box);
    /// Forgets the oldest entry, if any.
    void dropOldest();

private:
    std::size_t physical(std::size_t logical) const {
        const std::size_t p = head_ + logical;
        return p < ages_.size() ? p : p - ages_.size();
    }
    // Logical position of the first entry whose age is not below `age`.
    std::size_t lowerBound(int age) const;
    // Moves the oldest entry to slot 0, so the entries lie in order for an insertion.
    void straighten();

    std::vector<int> ages_;
    std::vector<Eigen::VectorXf> boxes_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tavk::impl
