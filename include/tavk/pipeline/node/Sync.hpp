#pragma once

#include "tavk/utility/Export.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tavk/pipeline/NodeCRTP.hpp"
#include "tavk/properties/SystemProperties.hpp"

namespace tavk {
class Buffer;
}

namespace tavk::node {

/// Thrown when a message lacks the timestamp the Sync node is set to compare.
class TAVK_API InvalidTimestampException : public std::runtime_error {
public:
    /// An exception carrying `message` as its what() text.
    explicit InvalidTimestampException(const std::string& message) : std::runtime_error(message) {}
};

/// The buffer's timestamp of `source` in milliseconds. SYSTEM without a system timestamp throws
/// InvalidTimestampException; DEFAULT throws std::runtime_error (it must be resolved first).
TAVK_API double getTimestampMs(SyncProperties::TimestampSource source, const std::shared_ptr<Buffer>& buffer);

/// The newer of two buffers by `source`: an absent one yields the other; equal times give `b`.
/// Under SYSTEM a buffer with a system timestamp is newer than one without.
TAVK_API std::shared_ptr<Buffer> getNewerBuffer(SyncProperties::TimestampSource source, const std::shared_ptr<Buffer>& a,
                                       const std::shared_ptr<Buffer>& b);

/// Groups messages of its inputs whose timestamps lie close together into one message group.
class TAVK_API Sync : public DeviceNodeCRTP<DeviceNode, Sync, SyncProperties>, public HostRunnable {
public:
    /// The node's type name, as pipeline schemas, logs and record names give it.
    static constexpr const char* NAME = "Sync";
    /// Which timestamp of each message is compared: DEFAULT, DEVICE, HOST or SYSTEM.
    using TimestampSource = SyncProperties::TimestampSource;

    Sync() : Sync(std::shared_ptr<Device>()) {}
    /// A node for `device` (null: bound when a pipeline adopts it) with the default record: threshold
    /// 10 ms, no attempt limit, timestamp source DEFAULT.
    explicit Sync(std::shared_ptr<Device> device) : DeviceNodeCRTP(std::move(device)) {}
    /// A node taking over a stored record `props`, without a device yet.
    explicit Sync(std::unique_ptr<SyncProperties> props) : DeviceNodeCRTP(std::move(props)) {}
    ~Sync() override;

    /// One input per name, made on first use.
    InputMap inputs{*this, "inputs", {"", "", false, 10, {{DatatypeEnum::Buffer, true}}, false}};
    /// One MessageGroup per synchronised set, each member under its input's name; the group carries the
    /// sequence number and timestamps of its newest member.
    Output out{*this, {"out", "", {{DatatypeEnum::MessageGroup, false}}}};

    /// Largest spread of a group's timestamps; a spread of exactly this much is out of sync.
    void setSyncThreshold(std::chrono::nanoseconds threshold) { properties.syncThresholdNs = threshold.count(); }
    /// The largest allowed spread of a group's timestamps (10 ms unless set).
    std::chrono::nanoseconds getSyncThreshold() const { return std::chrono::nanoseconds(properties.syncThresholdNs); }
    /// How often the oldest message may be replaced before the group goes out anyway; -1: no limit.
    void setSyncAttempts(int attempts) { properties.syncAttempts = attempts; }
    /// The attempt limit set by setSyncAttempts (-1 unless set: no limit).
    int getSyncAttempts() const { return properties.syncAttempts; }
    /// Which timestamp is compared (default DEFAULT, which a running node takes as
    /// getDefaultTimestampSource(), HOST). DEVICE cannot group inputs from more than one device; SYSTEM
    /// fails the run on a message without a system timestamp.
    void setTimestampSource(TimestampSource source) { properties.timestampSource = source; }
    /// DEFAULT stays DEFAULT here; the run resolves it.
    TimestampSource getTimestampSource() const { return properties.timestampSource; }
    /// The device processor that runs the node when it runs on the device.
    void setProcessor(ProcessorType processor) { properties.processor = processor; }
    /// The processor set by setProcessor.
    ProcessorType getProcessor() const { return properties.processor; }

    /// Runs the node in a host thread instead of on the device (default false). Inputs from more than
    /// one device need the host, or an explicit HOST or SYSTEM source.
    void setRunOnHost(bool onHost) { hostRun = onHost; }
    bool runOnHost() const override { return hostRun; }
    /// What DEFAULT means for this node.
    virtual TimestampSource getDefaultTimestampSource() const { return TimestampSource::HOST; }

    void buildStage1() override;
    void run() override;

private:
    bool hostRun = false;
};

}  // namespace tavk::node
