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
    virtual const char* getName() const = 0;
    virtual ~Capability();
};

template <class Base, class Derived>
class CapabilityCRTP : public Base {};

/// A value, a (minimum, maximum) pair or a list of allowed values; empty means no constraint.
template <class T>
struct CapabilityRange {
    std::optional<std::variant<T, std::pair<T, T>, std::vector<T>>> value;

    CapabilityRange() = default;
    void fixed(const T& v) { value = v; }
    void minMax(const T& min, const T& max) { value = std::make_pair(min, max); }
    void discrete(const std::vector<T>& values) { value = values; }

    TAVK_MEMBER_LIST(CapabilityRange, value)
};

/// How a camera image is fitted to a requested size.
enum class ImgResizeMode : std::int32_t { CROP = 0, STRETCH = 1, LETTERBOX = 2 };

/// A request for one camera output.
class TAVK_API ImgFrameCapability : public CapabilityCRTP<Capability, ImgFrameCapability> {
public:
    static constexpr const char* NAME = "tavk/img-frame";

    CapabilityRange<std::pair<std::uint32_t, std::uint32_t>> size;  ///< (width, height)
    CapabilityRange<float> fps;
    std::optional<ImgFrame::Type> type;
    ImgResizeMode resizeMode = ImgResizeMode::CROP;
    std::optional<bool> enableUndistortion;
    std::optional<float> alphaScaling;  ///< in [0, 1]
    bool ispOutput = false;

    const char* getName() const override { return NAME; }

    TAVK_MEMBER_LIST(ImgFrameCapability, size, fps, type, resizeMode, enableUndistortion, alphaScaling, ispOutput)
};

}  // namespace tavk
