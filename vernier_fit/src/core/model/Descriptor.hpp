#pragma once

#include "core/InternalApi.hpp"

#include <opencv2/core.hpp>

namespace vrnf {

/// Descriptor of the point kind: such features carry no descriptor content.
class VRNF_INTERNAL_API Descriptor {
public:
    Descriptor() = default;
    Descriptor(const Descriptor&) = default;
    Descriptor& operator=(const Descriptor&) = default;
    virtual ~Descriptor() = default;
};

class VRNF_INTERNAL_API SIFTDescriptor : public Descriptor {
public:
    SIFTDescriptor() = default;
    explicit SIFTDescriptor(cv::Mat descriptor) : descriptor(std::move(descriptor)) {}
    ~SIFTDescriptor() override = default;

    /// The feature's descriptor row as the SIFT detector produced it.
    cv::Mat descriptor;
};

class VRNF_INTERNAL_API CharucoDescriptor : public Descriptor {
public:
    CharucoDescriptor() = default;
    CharucoDescriptor(const cv::Point3d& position, int id) : position(position), id(id) {}
    ~CharucoDescriptor() override = default;

    /// The corner's position on the board.
    cv::Point3d position;
    int id = 0;
};

}  // namespace vrnf
