/*
 * Reads one detection message from each linked input per round, filters them together and sends a
 * single result. buildStage1 must run first: it fixes the input order and lines the optional
 * source masks up with it by index, and run relies on both. In a round, run reads the detections,
 * then the newest config, reference frames and masks, and only then decides whether the round can
 * be used. Rounds that cannot be used are dropped with a warning at the start of a streak, and the
 * loop goes on.
 */
#include "tavk/pipeline/node/ImgDetectionsFilter.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "imageproc/detfilter/FilterRound.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/ImgDetections.hpp"
#include "tavk/pipeline/datatype/ImgFrame.hpp"

namespace tavk::node {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded toward zero: 1,999,999 ns gives 1.
long long millisecondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count() / 1000000;
}

// Logs a warning on the first event of a streak only; a good round ends the streak.
class StreakWarning {
public:
    template <class Logger>
    void warn(Logger& logger, const std::string& text) {
        if (active) return;
        active = true;
        logger.warn(text);
    }
    // Rearms the warning, so the next failure is logged again. Without this call the object stays
    // silent after its first message.
    void reset() { active = false; }

private:
    bool active = false;
};

}  // namespace

// The node works on its own config object, made from the one in the properties. Changes to it
// reach the properties when getProperties is called.
ImgDetectionsFilter::ImgDetectionsFilter(std::shared_ptr<Device> device)
    : DeviceNodeCRTP(std::move(device)),
      initialConfig(std::make_shared<ImgDetectionsFilterConfig>(properties.initialConfig)) {}

ImgDetectionsFilter::ImgDetectionsFilter(std::unique_ptr<ImgDetectionsFilterProperties> props)
    : DeviceNodeCRTP(std::move(props)),
      initialConfig(std::make_shared<ImgDetectionsFilterConfig>(properties.initialConfig)) {}

ImgDetectionsFilter::~ImgDetectionsFilter() = default;

ImgDetectionsFilterProperties& ImgDetectionsFilter::getProperties() {
    properties.initialConfig = *initialConfig;
    return properties;
}

// The override has three states: unset, true and false. An explicit false is a demand for the
// device, and buildStage1 refuses it for source masks or several inputs.
ImgDetectionsFilter& ImgDetectionsFilter::setRunOnHost(bool onHost) {
    runOnHostOverride = onHost;
    return *this;
}

std::vector<Node::Input*> ImgDetectionsFilter::linkedEntries(const std::string& group) const {
    std::vector<Input*> result;
    for (auto* input : getInputRefs()) {
        if (input->getGroup() == group && input->isConnected()) result.push_back(input);
    }
    return result;
}

// The order of the checks is the precedence. No device or a QRNC2 platform means host whatever the
// override says, then the override counts, and after that masks or a second linked input lead to
// the host. A lone input without masks runs on the device.
bool ImgDetectionsFilter::runOnHost() const {
    const auto device = getDevice();
    if (!device || device->getPlatform() == Platform::QRNC2) return true;
    if (runOnHostOverride) return *runOnHostOverride;
    if (!linkedEntries("inputSourceMasks").empty()) return true;
    return linkedEntries("inputs").size() > 1;
}

// Reports the order that buildStage1 established, so the list is empty before that stage has run.
std::vector<std::string> ImgDetectionsFilter::getInputOrder() const {
    std::vector<std::string> names;
    for (const auto& [name, input] : linkedInputs) names.push_back(name);
    return names;
}

// Collects the linked inputs and checks the setup, throwing std::invalid_argument if it cannot
// work. The old lists are rebuilt from scratch, so a second call does not add entries twice.
void ImgDetectionsFilter::buildStage1() {
    linkedInputs.clear();
    for (auto* input : linkedEntries("inputs")) linkedInputs.emplace_back(input->getName(), input);
    // Sorting makes the order depend on the names and not on the order of linking. The comparison
    // is textual, so "cam10" comes before "cam2".
    std::sort(linkedInputs.begin(), linkedInputs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // One slot per input, null where no mask is linked. With inputs "left" and "right" and a mask
    // for "right", the slots are null and the mask.
    maskSlots.assign(linkedInputs.size(), nullptr);
    for (auto* mask : linkedEntries("inputSourceMasks")) {
        const auto found = std::find_if(linkedInputs.begin(), linkedInputs.end(),
                                        [&](const auto& entry) { return entry.first == mask->getName(); });
        if (found == linkedInputs.end())
            throw std::invalid_argument("ImgDetectionsFilter source mask requires a matching linked detection input");
        // True only for an explicit false; an unset optional does not equal false.
        if (runOnHostOverride == false)
            throw std::invalid_argument("ImgDetectionsFilter source masks require host execution");
        maskSlots[static_cast<std::size_t>(found - linkedInputs.begin())] = mask;
    }
    if (linkedInputs.empty()) throw std::invalid_argument("ImgDetectionsFilter requires at least one linked input");
    if (!initialConfig->validate())
        throw std::invalid_argument(
            "ImgDetectionsFilter requires minimum < maximum ranges, a finite nonnegative IoU threshold, and a pixel ROI");
    if (linkedInputs.size() >= 2) {
        if (runOnHostOverride == false)
            throw std::invalid_argument("ImgDetectionsFilter device execution supports only one linked input");
        // Detections from several inputs need one common transformation to be expressed in. It can
        // come from reference frames at runtime or from the config.
        if (!inputReference.isConnected() && !initialConfig->reference)
            throw std::invalid_argument(
                "ImgDetectionsFilter with multiple inputs requires inputReference or a config reference");
    }
}

void ImgDetectionsFilter::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), "host");

    // A working copy, replaced as a whole by valid runtime configs, so initialConfig keeps its
    // values.
    ImgDetectionsFilterConfig config = *initialConfig;
    std::optional<ImgTransformation> reference = config.reference;
    bool referenceFromFrame = false;
    // Masks and remap caches outlive a round: a mask that arrived earlier is used again until a
    // newer one replaces it. Both are indexed like linkedInputs.
    std::vector<std::shared_ptr<ImgFrame>> latestMasks(linkedInputs.size());
    const bool anyMask = std::any_of(maskSlots.begin(), maskSlots.end(), [](Input* m) { return m != nullptr; });
    std::vector<impl::MaskRemapCache> caches(linkedInputs.size());
    StreakWarning referenceWarning, maskWarning, badRoundWarning;
    bool overflowWarned = false;

    while (mainLoop()) {
        const auto start = Clock::now();
        std::vector<std::shared_ptr<ImgDetections>> detections;
        bool empty = false;
        bool wrongType = false;
        {
            auto event = inputBlockEvent();
            for (auto& [name, input] : linkedInputs) {
                const auto message = input->get<ADatatype>();
                if (!message) {
                    // Gives up on the round at the first missing message. The loop then returns to
                    // mainLoop, which decides whether to go on.
                    empty = true;
                    break;
                }
                auto typed = std::dynamic_pointer_cast<ImgDetections>(message);
                // Read every input even after a bad message, so the inputs stay in step.
                if (!typed) wrongType = true;
                detections.push_back(std::move(typed));
            }
        }
        if (empty) continue;
        const auto afterRead = Clock::now();

        const auto configs = inputConfig.tryGetAll<ImgDetectionsFilterConfig>();
        if (!configs.empty()) {
            // Just the newest config counts. If a valid one is followed by an invalid one in the
            // same batch, neither is used and the current config stays.
            const auto& newest = configs.back();
            if (newest && newest->validate()) {
                config = *newest;
                // Once a frame has supplied the reference, references in configs are ignored. A
                // config without a reference leaves the existing one in place.
                if (!referenceFromFrame && config.reference) reference = config.reference;
            } else {
                logger.warn(
                    "ImgDetectionsFilter ignored invalid runtime config: check ranges, IoU threshold, and pixel ROI "
                    "coordinates");
            }
        }

        // Goes through all waiting frames, so the last one with a valid transformation wins.
        // Invalid frames are skipped and do not remove an earlier reference.
        for (const auto& frame : inputReference.tryGetAll<ImgFrame>()) {
            if (!frame) continue;
            const auto& transformation = frame->getTransformation();
            if (!transformation.isValid()) {
                logger.warn("ImgDetectionsFilter ignored reference frame with invalid ImgTransformation");
                continue;
            }
            referenceFromFrame = true;
            if (!reference || !reference->isEqualTransformation(transformation)) reference = transformation;
        }

        // The transformation that masks are compared with: the reference if there is one, else
        // that of the first input. The first entry can be null here, because wrongly typed
        // messages are stored as null and rejected further down.
        const std::optional<ImgTransformation> outputTransformation =
            reference ? reference
                      : (detections.front() ? detections.front()->getTransformation() : std::optional<ImgTransformation>{});
        bool masksReady = true;
        for (std::size_t i = 0; i < maskSlots.size(); ++i) {
            if (!maskSlots[i]) continue;
            const auto frames = maskSlots[i]->tryGetAll<ImgFrame>();
            // Searches from the newest frame backwards and stops at the first that is not null.
            // This happens even in rounds dropped below, which keeps the mask queues drained.
            for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
                if (*it) {
                    latestMasks[i] = *it;
                    break;
                }
            }
            if (!latestMasks[i] || !outputTransformation ||
                !latestMasks[i]->getTransformation().isEqualTransformation(*outputTransformation))
                masksReady = false;
        }

        // Rounds are held back only if a reference is linked and has yet to arrive. A single input
        // with nothing linked here goes on without a reference.
        if (!reference && inputReference.isConnected()) {
            referenceWarning.warn(logger, "ImgDetectionsFilter dropping rounds until a valid reference arrives");
            continue;
        }
        referenceWarning.reset();
        if (!masksReady) {
            maskWarning.warn(logger,
                             "ImgDetectionsFilter dropping rounds until all linked source masks match the output "
                             "transformation");
            continue;
        }

        if (wrongType) {
            badRoundWarning.warn(logger, "ImgDetectionsFilter inputs accept only ImgDetections");
            continue;
        }
        std::shared_ptr<ImgDetections> result;
        try {
            // An empty vector tells the round that no masks are linked at all, as opposed to a
            // full-length one with null entries for the inputs that lack a mask.
            result = impl::filterDetectionRound(detections, config, reference,
                                                anyMask ? latestMasks : std::vector<std::shared_ptr<ImgFrame>>{}, &caches);
        } catch (const std::exception& e) {
            // A message the round cannot use costs that round only.
            badRoundWarning.warn(logger, e.what());
            continue;
        }
        // Reached by successful rounds only. Wrong types and exceptions share one streak, so a mix
        // of the two logs just the first text until a round succeeds.
        badRoundWarning.reset();
        maskWarning.reset();
        // Starts at 256 detections, as 255 still fit the indexes 0 through 254. Unlike the streak
        // warnings, this one is given once per run.
        if (result->detections.size() > 255 && result->getSegmentationMaskWidth() != 0 && !overflowWarned) {
            overflowWarned = true;
            logger.warn(
                "ImgDetectionsFilter mask represents only output detections 0 through 254; all detections remain in "
                "the list");
        }
        const auto beforeSend = Clock::now();
        {
            auto event = outputBlockEvent();
            out.send(result);
        }
        const auto afterSend = Clock::now();
        logger.trace("{} took {}ms, getting input {}ms, processing {}ms,  sending output {}ms", getName(),
                     millisecondsBetween(start, afterSend), millisecondsBetween(start, afterRead),
                     millisecondsBetween(afterRead, beforeSend), millisecondsBetween(beforeSend, afterSend));
    }
}

}  // namespace tavk::node
