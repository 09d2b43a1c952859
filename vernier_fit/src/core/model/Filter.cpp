/*
 * Selects matrix rows by a boolean mask that may be left open until the first input shows how many
 * rows there are. Each matrix operation first calls sizeTo, then reads sizedMask and sizedCount,
 * which do not change again unless the filter is assigned to. The atomic flag is stored after
 * those two fields, so a task that sees it set also sees their values.
 */
#include "core/model/Filter.hpp"

#include <algorithm>
#include <memory>

namespace vrnf {

Filter::Filter(std::shared_ptr<std::vector<bool>> mask, int64_t keptCount)
    : givenMask(mask ? std::move(mask) : std::make_shared<std::vector<bool>>()) {
    // A count of zero or more is taken as given and not compared with the mask. With {true, false,
    // true}, -1 gives 2.
    givenCount = keptCount < 0 ? static_cast<std::size_t>(std::count(givenMask->begin(), givenMask->end(), true))
                               : static_cast<std::size_t>(keptCount);
    if(!givenMask->empty()) {
        sizedMask = givenMask;
        sizedCount = givenCount;
        sized.store(true, std::memory_order_release);
    }
}

Filter::Filter(const Filter& other) : givenMask(other.givenMask), givenCount(other.givenCount) {
    if(other.isSized()) {
        sizedMask = other.sizedMask;
        sizedCount = other.sizedCount;
        sized.store(true, std::memory_order_release);
    }
}

Filter& Filter::operator=(const Filter& other) {
    if(this != &other) {
        // The local copy takes a consistent state even if another task is sizing the source. The
        // target itself must not be in use meanwhile.
        Filter copy(other);
        givenMask = copy.givenMask;
        givenCount = copy.givenCount;
        sizedMask = copy.sizedMask;
        sizedCount = copy.sizedCount;
        // A fresh once-flag: a filter assigned an unsized mask sizes it on its next use.
        std::destroy_at(&sizing);
        std::construct_at(&sizing);
        sized.store(copy.isSized(), std::memory_order_release);
    }
    return *this;
}

void Filter::sizeTo(std::size_t rows) const {
    if(isSized()) return;
    // Tasks that arrive together wait here until one has filled both fields.
    std::call_once(sizing, [&] {
        sizedMask = std::make_shared<std::vector<bool>>(rows, true);
        sizedCount = rows;
        sized.store(true, std::memory_order_release);
    });
}

std::shared_ptr<std::vector<bool>> Filter::mask() const { return isSized() ? sizedMask : givenMask; }

std::size_t Filter::keptCount() const { return isSized() ? sizedCount : givenCount; }

template <class CopyRow>
void Filter::walkKept(CopyRow copyRow) const {
    const std::vector<bool>& entries = *sizedMask;
    int j = 0;
    // Stops at the last kept row: with {1, 0, 1, 0} and a count of 2, row 0 goes to 0, row 2 to 1,
    // and entry 3 is not read.
    for(std::size_t i = 0; static_cast<std::size_t>(j) < sizedCount; ++i) {
        if(entries.at(i)) copyRow(static_cast<int>(i), j++);
    }
}

void Filter::applyInPlace(cv::Mat& matrix) const {
    sizeTo(static_cast<std::size_t>(matrix.rows));
    if(sizedCount == 0) {
        matrix.release();
        return;
    }
    // Rows only move up, so ascending order never overwrites a row still to be read.
    walkKept([&](int from, int to) {
        if(from != to) matrix.row(from).copyTo(matrix.row(to));
    });
    matrix = matrix.rowRange(0, static_cast<int>(sizedCount));
}

cv::Mat Filter::apply(const cv::Mat& in) const {
    sizeTo(static_cast<std::size_t>(in.rows));
    cv::Mat out(static_cast<int>(sizedCount), in.cols, in.type());
    walkKept([&](int from, int to) { in.row(from).copyTo(out.row(to)); });
    return out;
}

std::pair<cv::Mat, cv::Mat> Filter::split(const cv::Mat& in) const {
    sizeTo(static_cast<std::size_t>(in.rows));
    const std::vector<bool>& entries = *sizedMask;
    const int keptRows = static_cast<int>(sizedCount);
    const int rejectedRows = static_cast<int>(entries.size()) - keptRows;
    cv::Mat kept(keptRows, in.cols, in.type());
    cv::Mat rejected(std::max(rejectedRows, 0), in.cols, in.type());
    int k = 0;
    int r = 0;
    // Visits every mask entry, so the input needs at least as many rows as the mask.
    for(std::size_t i = 0; i < entries.size(); ++i) {
        const cv::Mat source = in.row(static_cast<int>(i));
        if(entries[i]) {
            source.copyTo(kept.row(k++));
        } else {
            source.copyTo(rejected.row(r++));
        }
    }
    return {kept, rejected};
}

}  // namespace vrnf
