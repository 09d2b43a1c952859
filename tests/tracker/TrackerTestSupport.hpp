#pragma once
// Small builders shared by the tracker tests.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "BuildPaths.hpp"

namespace tavk::test {

/// Rows of boxes (or any values) as a float matrix.
inline Eigen::MatrixXf rowsOf(std::initializer_list<std::initializer_list<float>> rows) {
    const auto r = static_cast<Eigen::Index>(rows.size());
    const auto c = r == 0 ? 0 : static_cast<Eigen::Index>(rows.begin()->size());
    Eigen::MatrixXf m(r, c);
    Eigen::Index i = 0;
    for (const auto& row : rows) {
        Eigen::Index j = 0;
        for (const float v : row) m(i, j++) = v;
        ++i;
    }
    return m;
}

inline Eigen::VectorXf vectorOf(std::initializer_list<float> values) {
    Eigen::VectorXf v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (const float value : values) v[i++] = value;
    return v;
}

/// A frame whose host timestamp is `seconds`.
inline ImgFrame frameAt(double seconds) {
    ImgFrame frame;
    frame.setTimestamp(ImgFrame::SteadyTime(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9))));
    return frame;
}

inline std::string peerScript(const std::string& name) {
    return std::string(TRACKER_PEERS_DIR) + "/" + name;
}

}  // namespace tavk::test
