#pragma once

#include "tavk/utility/Export.hpp"
// Requests for node outputs (capabilities) and the ranges that constrain them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavk/pipeline/datatype/ImgFrame.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Abstract requested capability of a node.
class TAVK_API Capability {
public:
    /// The kind of request, such as ImgFrameCapability::NAME; nodes ignore kinds they do not know.
    virtual const char* getName() const = 0;
    virtual ~Capability();
};

template <class Base, class Derived>
class CapabilityCRTP : public Base {};

/// A value, a (minimum, maximum) pair or a list of allowed values; empty means no constraint.
template <class T>
struct CapabilityRange {
    /// The constraint: exactly one value, an inclusive (min, max) range, or a set of values.
    std::optional<std::variant<T, std::pair<T, T>, std::vector<T>>> value;

    CapabilityRange() = default;
    /// Asks for exactly `v`.
    void fixed(const T& v) { value = v; }
    /// Accepts any value from `min` to `max`, both included.
    void minMax(const T& min, const T& max) { value = std::make_pair(min, max); }
    /// Accepts any one of `values`.
    void discrete(const std::vector<T>& values) { value = values; }

    TAVK_MEMBER_LIST(CapabilityRange, value)
};

/// How a camera image is fitted to a requested size.
enum class ImgResizeMode : std::int32_t {
    CROP = 0,       ///< scale to cover the size, keeping the aspect ratio, and cut off what sticks out
    STRETCH = 1,    ///< scale each axis to the size; the aspect ratio may change
    LETTERBOX = 2,  ///< scale to fit inside the size, keeping the aspect ratio, and pad the rest
};

/// A request for one camera output.
class TAVK_API ImgFrameCapability : public CapabilityCRTP<Capability, ImgFrameCapability> {
public:
    /// What `getName` answers for this kind of request.
    static constexpr const char* NAME = "tavk/img-frame";

    CapabilityRange<std::pair<std::uint32_t, std::uint32_t>> size;  ///< (width, height) in pixels
    CapabilityRange<float> fps;                      ///< frames per second; empty: the rate the camera runs at
    std::optional<ImgFrame::Type> type;              ///< pixel format; empty: the camera picks one
    ImgResizeMode resizeMode = ImgResizeMode::CROP;  ///< how the sensor image is fitted to `size`
    std::optional<bool> enableUndistortion;          ///< remove lens distortion; empty: the camera decides
    std::optional<float> alphaScaling;               ///< in [0, 1]; setting it turns undistortion on
    bool ispOutput = false;                          ///< the ISP's whole output, unscaled (Camera::requestIspOutput)

    /// NAME.
    const char* getName() const override { return NAME; }

    TAVK_MEMBER_LIST(ImgFrameCapability, size, fps, type, resizeMode, enableUndistortion, alphaScaling, ispOutput)
};

}  // namespace tavk
