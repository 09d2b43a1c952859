// Temporal filter: blends each pixel with its value in the previous output while the change
// stays below delta, and lets a pixel that vanished keep its last value while the persistency
// mode's rule holds for the pixel's validity over the last eight frames.
#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#include "depth/filters/FilterKinds.hpp"
#include "depth/filters/FilterLoops.hpp"

namespace tavk::impl {
namespace {

constexpr std::uint8_t NO_MODE = 255;

// Whether a history byte (bit 7 the previous frame, bit 0 eight frames back) meets the rule.
bool meetsRule(std::uint8_t mode, std::uint8_t bits) {
    const auto count = [&](unsigned mask) { return std::popcount(static_cast<unsigned>(bits) & mask); };
    switch (mode) {
        case 1: return bits == 0xFF;
        case 2: return count(0xE0) >= 2;
        case 3: return count(0xF0) >= 2;
        case 4: return count(0xFF) >= 2;
        case 5: return count(0xC0) >= 1;
        case 6: return count(0xF8) >= 1;
        case 7: return count(0xFF) >= 1;
        case 8: return true;
        default: return false;  // 0 and unknown modes: no persistence
    }
}

class TemporalFilterWrapper : public DepthFilter {
public:
    explicit TemporalFilterWrapper(const filters::params::TemporalFilter& params) : params(params) {}

    void process(ImgFrame& frame) override {
        if (!params.enable) return;
        // Buffers fit the frame they were made for: another size or type starts afresh.
        const bool reshaped = frame.getWidth() != width || frame.getHeight() != height || frame.getType() != type;
        if (!initialised || reshaped) initialise(frame, reshaped);
        const int bytes = depthPixelBytes(frame.getType());
        if (bytes == 0) throw std::runtime_error(UNSUPPORTED_FILTER_TYPE);
        const auto rows = pixelRows(frame, bytes, "TemporalFilter");
        filter(rows, bytes);
        frameIndex = static_cast<std::uint8_t>((frameIndex + 1) % 8);
    }

    void setParams(const FilterParams& next) override {
        params = paramsOfKind<filters::params::TemporalFilter>(next, "TemporalFilterParams");
        initialised = false;
    }

    std::string toString() const override { return describeFilter("TemporalFilter", params); }

private:
    void initialise(const ImgFrame& frame, bool reshaped) {
        const int bytes = depthPixelBytes(frame.getType());
        if (bytes == 0) throw std::runtime_error("Unsupported frame type. Supported types are RAW8 and RAW16.");
        pixelRows(frame, bytes, "TemporalFilter");  // refuse a bad layout before any state changes
        const std::size_t n = static_cast<std::size_t>(frame.getWidth()) * frame.getHeight() * bytes;
        try {
            if (lastFrame.size() < n) lastFrame.assign(n, 0);
            if (history.size() < n) history.assign(n, 0);
            if (persistenceMap.empty()) persistenceMap.assign(256, 0);
        } catch (const std::bad_alloc&) {
            throw std::runtime_error("Failed to initialize");
        }
        bool changed = reshaped;
        // The 32-bit settings are compared with their 8-bit working values, as the device does.
        if (static_cast<std::int64_t>(params.persistencyMode) != mode) {
            mode = static_cast<std::uint8_t>(params.persistencyMode);
            buildPersistenceMap();
            changed = true;
        }
        if (params.alpha != alpha) {
            alpha = params.alpha;
            changed = true;
        }
        if (params.delta != delta) {
            delta = static_cast<std::uint8_t>(params.delta);
            changed = true;
        }
        if (changed) {
            frameIndex = 0;
            std::fill(lastFrame.begin(), lastFrame.end(), 0);
            std::fill(history.begin(), history.end(), 0);
        }
        width = frame.getWidth();
        height = frame.getHeight();
        type = frame.getType();
        initialised = true;
    }

    void buildPersistenceMap() {
        for (unsigned h = 0; h < 256; ++h) {
            std::uint8_t bits = 0;
            for (int k = 0; k < 8; ++k) {
                if (meetsRule(mode, std::rotr(static_cast<std::uint8_t>(h), k)))
                    bits |= static_cast<std::uint8_t>(1u << k);
            }
            persistenceMap[h] = bits;
        }
    }

    void filter(const PixelRows<std::uint8_t>& rows, int bytes) {
        loops::TemporalState state;
        state.alpha = alpha;
        state.delta = delta;
        state.mask = static_cast<std::uint8_t>(1u << frameIndex);
        state.last = lastFrame.data();
        state.history = history.data();
        state.persistenceMap = persistenceMap.data();
        loops::temporal(rows, bytes, state);
    }

    filters::params::TemporalFilter params;
    bool initialised = false;
    std::uint8_t frameIndex = 0;
    std::uint8_t mode = NO_MODE;
    float alpha = 0.4f;
    std::uint8_t delta = 20;
    // The layout the buffers were made for.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    ImgFrame::Type type = ImgFrame::Type::NONE;
    std::vector<std::uint8_t> lastFrame;       // previous output, in the frame's pixel type
    std::vector<std::uint8_t> history;         // one validity bit per frame index, per pixel
    std::vector<std::uint8_t> persistenceMap;  // bit k of [history]: keep a vanished pixel at index k
};

}  // namespace

std::unique_ptr<DepthFilter> makeTemporalFilter(const filters::params::TemporalFilter& params) {
    return std::make_unique<TemporalFilterWrapper>(params);
}

}  // namespace tavk::impl
