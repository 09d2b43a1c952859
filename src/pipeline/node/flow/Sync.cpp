#include "tavk/pipeline/node/Sync.hpp"

#include <spdlog/async_logger.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "device/session/DeviceLogger.hpp"
#include "pipeline/node/flow/SyncGrouper.hpp"
#include "tavk/device/Device.hpp"
#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/pipeline/datatype/MessageGroup.hpp"

namespace tavk::node {

namespace {

using Clock = std::chrono::steady_clock;
using Source = SyncProperties::TimestampSource;

constexpr const char* NO_SYSTEM_TIMESTAMP =
    "Buffer does not have system timestamp, but Sync node is set to use system timestamps for synchronization.";
constexpr const char* DEFAULT_SOURCE = "Invalid timestamp source: DEFAULT. This should not happen.";
constexpr auto POLL = std::chrono::milliseconds(100);

Buffer::SystemTime systemTime(const Buffer& buffer) {
    const auto time = buffer.getTimestampSystem();
    if (!time) throw InvalidTimestampException(NO_SYSTEM_TIMESTAMP);
    return *time;
}

double steadyMs(Buffer::SteadyTime time) {
    return static_cast<double>(time.time_since_epoch().count()) / 1000000.0;
}

// One synchronised input and its port.
struct Slot {
    std::string name;
    Node::Input* input;
};

}  // namespace

double getTimestampMs(Source source, const std::shared_ptr<Buffer>& buffer) {
    switch (source) {
        case Source::DEVICE:
            return steadyMs(buffer->Buffer::getTimestampDevice());
        case Source::HOST:
            return steadyMs(buffer->Buffer::getTimestamp());
        case Source::SYSTEM:
            return static_cast<double>(systemTime(*buffer).time_since_epoch().count()) * 100.0 / 1000000.0;
        case Source::DEFAULT:
            throw std::runtime_error(DEFAULT_SOURCE);
    }
    return 0.0;
}

std::shared_ptr<Buffer> getNewerBuffer(Source source, const std::shared_ptr<Buffer>& a, const std::shared_ptr<Buffer>& b) {
    if (source == Source::DEFAULT) throw std::runtime_error(DEFAULT_SOURCE);
    if (!a) return b;
    if (!b) return a;
    switch (source) {
        case Source::DEVICE:
            return b->Buffer::getTimestampDevice() < a->Buffer::getTimestampDevice() ? a : b;
        case Source::HOST:
            return b->Buffer::getTimestamp() < a->Buffer::getTimestamp() ? a : b;
        case Source::SYSTEM: {
            const auto ta = a->getTimestampSystem();
            const auto tb = b->getTimestampSystem();
            if (ta && tb) return *tb < *ta ? a : b;
            if (tb) return b;
            return a;
        }
        default:
            return b;
    }
}

Sync::~Sync() = default;

void Sync::buildStage1() {
    std::vector<std::shared_ptr<Device>> devices;
    for (auto* input : getInputRefs()) {
        if (input->getGroup() != inputs.getName()) continue;
        const auto device = input->getSourceDevice();
        if (device && std::find(devices.begin(), devices.end(), device) == devices.end()) devices.push_back(device);
    }
    if (devices.size() <= 1) return;
    if (properties.timestampSource == Source::DEVICE)
        throw std::runtime_error(
            "Sync: TimestampSource::DEVICE cannot synchronize inputs from more than one device - use HOST or SYSTEM");
    if (!runOnHost() && properties.timestampSource == Source::DEFAULT)
        throw std::runtime_error(
            "Sync: inputs from more than one device with the default timestamp source require the node to run on the "
            "host (setRunOnHost(true)), or an explicit HOST/SYSTEM timestamp source");
}

void Sync::run() {
    auto& logger = *getLogger();
    logger.info("{} running on {}.", getName(), runOnHost() ? "host" : "device");

    Source source = properties.timestampSource;
    if (source == Source::DEFAULT) {
        source = getDefaultTimestampSource();
        logger.debug("Timestamp source set to DEFAULT, using {}", source == Source::DEVICE ? "DEVICE" : "HOST");
    }

    // Name order, so the choice among equal timestamps is the same in every run.
    std::vector<Slot> slots;
    for (auto* input : getInputRefs()) {
        if (input->getGroup() == inputs.getName()) slots.push_back({input->getName(), input});
    }
    if (slots.empty()) throw std::runtime_error("Sync node must have at least 1 input!");
    std::sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.name < b.name; });
    if (std::any_of(slots.begin(), slots.end(), [](const Slot& s) { return s.input->isConnected(); })) {
        std::vector<Slot> linked;
        for (auto& slot : slots) {
            if (slot.input->isConnected()) {
                linked.push_back(std::move(slot));
            } else {
                logger.warn("Input '{}' is not linked, leaving it out of the synchronization", slot.name);
            }
        }
        slots = std::move(linked);
    }

    const std::int64_t thresholdNs = properties.syncThresholdNs;
    logger.trace("Sync threshold: {}", thresholdNs);
    std::vector<std::weak_ptr<Device>> devices;
    for (const auto& slot : slots) {
        if (const auto device = slot.input->getSourceDevice()) devices.push_back(device);
    }

    const auto devicesUp = [&] {
        for (const auto& weak : devices) {
            const auto device = weak.lock();
            if (!device || device->getDeviceState() != DeviceState::CONNECTED) return false;
        }
        return true;
    };
    // One buffer from the input; null when a source device is down or the node stopped.
    const auto receive = [&](Slot& slot) -> std::shared_ptr<Buffer> {
        logger.trace("Receiving input: {}", slot.name);
        while (true) {
            std::shared_ptr<ADatatype> message;
            if (devices.empty()) {
                // Nothing to watch but the node's own stop, and stopping closes the input, which
                // ends the wait at once: one blocking read, which takes a queued message as it
                // is, does in one trip through the queue's lock what a look and then a wait in
                // 100 ms rounds would do in two, with a timer on every wait.
                message = slot.input->get<ADatatype>();
            } else {
                message = slot.input->tryGet<ADatatype>();
                if (!message) {
                    if (!devicesUp() || !isRunning()) return nullptr;
                    bool timedOut = false;
                    message = slot.input->get<ADatatype>(POLL, timedOut);
                    if (!message) continue;
                }
            }
            if (auto buffer = std::dynamic_pointer_cast<Buffer>(std::move(message))) return buffer;
        }
    };

    std::vector<std::string> names;
    for (const auto& slot : slots) names.push_back(slot.name);
    impl::SyncGrouper grouper(
        source, thresholdNs, properties.syncAttempts, std::move(names),
        [&logger](LogLevel level, const std::string& text) { logger.log(deviceLevelToSpdlog(level), text); });
    const auto receiveInput = [&](std::size_t index) { return receive(slots[index]); };

    while (mainLoop()) {
        // The timing line is the only reader of the clock: with trace off a pass reads none.
        const bool timed = logger.should_log(spdlog::level::trace);
        const auto now = [timed] { return timed ? Clock::now() : Clock::time_point(); };
        const auto t0 = now();
        Clock::time_point t1;
        bool complete = true;
        bool devicesDown = false;
        {
            auto inputEvent = inputBlockEvent();
            if (!devicesUp()) {
                for (auto& slot : slots) slot.input->tryGetAll<ADatatype>();
                devicesDown = true;
                complete = false;
            }
            if (complete) complete = grouper.receiveAll(receiveInput);
            if (complete) {
                if (logger.should_log(spdlog::level::debug)) {
                    for (std::size_t i = 0; i < grouper.size(); ++i)
                        logger.debug("Starting input {} timestamp is {} ms", grouper.name(i), grouper.stampMs(i));
                }
                t1 = now();
                grouper.logLevel = timed                                     ? LogLevel::TRACE
                                   : logger.should_log(spdlog::level::debug) ? LogLevel::DEBUG
                                                                             : LogLevel::WARN;
                complete = grouper.sync(receiveInput);
            }
        }
        if (!complete) {
            if (devicesDown) std::this_thread::sleep_for(POLL);
            continue;
        }

        const auto t2 = now();
        if (timed) {
            for (std::size_t i = 0; i < grouper.size(); ++i) {
                logger.trace("Sending output: {}", grouper.name(i));
                logger.trace("Timestamp: {} ms", grouper.stampMs(i));
            }
        }
        auto group = grouper.group();
        {
            auto outputEvent = outputBlockEvent();
            out.send(group);
        }
        if (timed) logTiming(logger, t0, t1, t2, Clock::now());
    }
}

}  // namespace tavk::node
