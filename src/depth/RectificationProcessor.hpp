#pragma once

#include "utility/InternalApi.hpp"
// The work of one Rectification pair, shared by the host loop and the emulated device: remap
// tables computed from the two frames' own transformations (kept until a transformation or
// size changes), then one grey remap per frame.

#include <memory>
#include <optional>
#include <utility>

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/properties/DepthProperties.hpp"

namespace spdlog {
class logger;
}

namespace tavk::impl {

class TAVK_INTERNAL_API RectificationProcessor {
public:
    explicit RectificationProcessor(spdlog::logger* logger) : logger(logger) {}

    /// The two rectified RAW8 frames. Throws std::runtime_error for a pair it cannot rectify
    /// (non-8-bit pixels, unusable calibration or sizes); the tables stay as they were.
    std::pair<std::shared_ptr<ImgFrame>, std::shared_ptr<ImgFrame>> process(const ImgFrame& frame1,
                                                                            const ImgFrame& frame2,
                                                                            const RectificationProperties& properties);

    /// How many times the tables were computed.
    int tableBuilds() const { return builds; }
    /// Side `k`'s (0 or 1) fixed-point tables as cv::remap takes them: the map and its fractions.
    std::pair<const cv::Mat&, const cv::Mat&> tables(int k) const {
        if (k == 0) return {map1, map1Fraction};
        return {map2, map2Fraction};
    }

    /// For a caller whose frames never change bytes under a payload they share (the emulated
    /// device's still views): a frame in the same payload and at the same place as the last one
    /// of its side, under the same tables, gets the last output's payload without another remap.
    void reuseSharedPayloads(bool on) { reuse = on; }
    /// How many remaps were skipped that way.
    int reusedOutputs() const { return reused; }

private:
    struct Key {
        ImgTransformation t1, t2;
        cv::Size in1, in2, out1, out2;
    };
    // What the last output of one side was made from, and its bytes.
    struct LastRemap {
        std::shared_ptr<Memory> source;
        const std::uint8_t* pixels = nullptr;
        std::size_t step = 0;
        cv::Size size;
        int type = 0;
        int builds = -1;
        std::shared_ptr<Memory> output;
    };
    bool matches(const ImgFrame& frame1, const ImgFrame& frame2, cv::Size out1, cv::Size out2) const;
    void buildTables(const ImgFrame& frame1, const ImgFrame& frame2, cv::Size out1, cv::Size out2, bool rectify);

    spdlog::logger* logger;
    std::optional<Key> key;
    cv::Mat map1, map1Fraction, map2, map2Fraction;  // fixed-point remap tables
    ImgTransformation rectified1, rectified2;
    int builds = 0;
    bool outputSizeSet = false;
    bool reuse = false;
    int reused = 0;
    LastRemap last[2];
};

}  // namespace tavk::impl
