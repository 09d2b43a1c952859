#pragma once

#include "utility/InternalApi.hpp"
// AprilTag detection over Debian's libapriltag, shared by the host-run AprilTag node and the
// emulated one, so both report the same markers for the same image.

#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "tavk/pipeline/datatype/AprilTagConfig.hpp"
#include "tavk/pipeline/datatype/AprilTags.hpp"

namespace tavk::impl {

class TAVK_INTERNAL_API AprilTagDetector {
public:
    explicit AprilTagDetector(int threads = 1);
    ~AprilTagDetector();
    AprilTagDetector(const AprilTagDetector&) = delete;
    AprilTagDetector& operator=(const AprilTagDetector&) = delete;

    /// The markers in an 8-bit grey image under `config`. Corners are in pixel coordinates with
    /// pixel centres at whole numbers and named in the family's own orientation (the tag as
    /// its family defines it, upright). Throws std::invalid_argument for an image that is not
    /// 8-bit single-channel.
    std::vector<AprilTag> detect(const cv::Mat& gray, const AprilTagConfig& config);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace tavk::impl
