#pragma once

#include "tavk/utility/Export.hpp"
// Properties of the routing, I/O and system nodes: device link input/output, sync, demux, gate,
// SPI, UVC, script, system logger, benchmarks, pipeline event aggregation, node groups, pools.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "tavk/common/ProcessorType.hpp"
#include "tavk/pipeline/datatype/DatatypeEnum.hpp"
#include "tavk/pipeline/datatype/GateControl.hpp"
#include "tavk/properties/Properties.hpp"

namespace tavk {

namespace internal {

/// Device side of a host-to-device link bridge.
struct TAVK_API ZiprailInProperties : PropertiesSerializable<Properties, ZiprailInProperties> {
    std::string streamName;                ///< the link stream it reads
    std::uint32_t maxDataSize = 18482688;  ///< largest message payload, bytes
    std::uint32_t numFrames = 8;           ///< messages in its pool

    TAVK_MEMBER_LIST(ZiprailInProperties, streamName, maxDataSize, numFrames)
};

/// Device side of a device-to-host link bridge; negative limits mean none.
struct TAVK_API ZiprailOutProperties : PropertiesSerializable<Properties, ZiprailOutProperties> {
    float maxFpsLimit = -1.0f;              ///< most messages per second sent
    std::string streamName;                 ///< the link stream it writes
    bool metadataOnly = false;              ///< sends messages without their payload
    std::int32_t packetSize = -1;           ///< largest packet written at once, bytes
    std::int32_t bytesPerSecondLimit = -1;  ///< most bytes per second sent

    TAVK_MEMBER_LIST(ZiprailOutProperties, maxFpsLimit, streamName, metadataOnly, packetSize, bytesPerSecondLimit)
};

}  // namespace internal

/// Properties of the Sync node: how close the inputs' times must be to form a group.
struct TAVK_API SyncProperties : PropertiesSerializable<Properties, SyncProperties> {
    /// Which timestamp of the inputs is compared.
    enum class TimestampSource : std::uint8_t {
        DEFAULT = 0,  ///< the node's default source
        DEVICE = 1,   ///< the device timestamp (tsDevice)
        HOST = 2,     ///< the host timestamp (ts)
        SYSTEM = 3,   ///< the system timestamp (tsSystem)
    };

    std::int64_t syncThresholdNs = 10000000;  ///< largest time difference within a group, nanoseconds
    std::int32_t syncAttempts = -1;  ///< -1: no limit
    ProcessorType processor = ProcessorType::LEON_CSS;           ///< where the node runs on the device
    TimestampSource timestampSource = TimestampSource::DEFAULT;  ///< which timestamp is compared

    TAVK_MEMBER_LIST(SyncProperties, syncThresholdNs, syncAttempts, processor, timestampSource)
};

/// Properties of the MessageDemux node.
struct TAVK_API MessageDemuxProperties : PropertiesSerializable<Properties, MessageDemuxProperties> {
    ProcessorType processor = ProcessorType::LEON_CSS;  ///< where the node runs on the device

    TAVK_MEMBER_LIST(MessageDemuxProperties, processor)
};

/// Properties of the Gate node.
struct TAVK_API GateProperties : PropertiesSerializable<Properties, GateProperties> {
    /// Command in force before the first one arrives; only its three members travel.
    GateControl initialConfig;

    TAVK_MEMBER_LIST(GateProperties, initialConfig)
};

/// Properties of the SPIIn node: messages arriving over an SPI bus.
struct TAVK_API SPIInProperties : PropertiesSerializable<Properties, SPIInProperties> {
    std::string streamName;         ///< the SPI stream it reads
    std::int32_t busId = 0;         ///< the SPI bus
    std::uint32_t maxDataSize = 0;  ///< largest message payload, bytes
    std::uint32_t numFrames = 0;    ///< messages in its pool

    TAVK_MEMBER_LIST(SPIInProperties, streamName, busId, maxDataSize, numFrames)
};

/// Properties of the SPIOut node: messages sent over an SPI bus.
struct TAVK_API SPIOutProperties : PropertiesSerializable<Properties, SPIOutProperties> {
    std::string streamName;  ///< the SPI stream it writes
    std::int32_t busId = 0;  ///< the SPI bus

    TAVK_MEMBER_LIST(SPIOutProperties, streamName, busId)
};

/// GPIO number to value, applied at UVC initialisation, stream start and stream stop.
struct TAVK_API UVCProperties : PropertiesSerializable<Properties, UVCProperties> {
    std::unordered_map<std::int32_t, std::int32_t> gpioInit;       ///< at initialisation
    std::unordered_map<std::int32_t, std::int32_t> gpioStreamOn;   ///< when streaming starts
    std::unordered_map<std::int32_t, std::int32_t> gpioStreamOff;  ///< when streaming stops

    TAVK_MEMBER_LIST(UVCProperties, gpioInit, gpioStreamOn, gpioStreamOff)
};

/// Properties of the Script node.
struct TAVK_API ScriptProperties : PropertiesSerializable<Properties, ScriptProperties> {
    std::string scriptUri;   ///< relative URI of the asset "__script"
    std::string scriptName;  ///< display name
    ProcessorType processor = ProcessorType::LEON_MSS;  ///< where the script runs on the device

    TAVK_MEMBER_LIST(ScriptProperties, scriptUri, scriptName, processor)
};

/// Properties of the SystemLogger node.
struct TAVK_API SystemLoggerProperties : PropertiesSerializable<Properties, SystemLoggerProperties> {
    float rateHz = 1.0f;  ///< reports per second

    TAVK_MEMBER_LIST(SystemLoggerProperties, rateHz)
};

/// Properties of the BenchmarkIn node, which measures what arrives.
struct TAVK_API BenchmarkInProperties : PropertiesSerializable<Properties, BenchmarkInProperties> {
    std::uint32_t reportEveryNMessages = 50;  ///< messages per report
    bool attachLatencies = false;             ///< the report lists each message's latency
    bool logReportsAsWarnings = true;         ///< reports are logged at warn level (else trace)

    TAVK_MEMBER_LIST(BenchmarkInProperties, reportEveryNMessages, attachLatencies, logReportsAsWarnings)
};

/// Properties of the BenchmarkOut node, which sends one message again and again.
struct TAVK_API BenchmarkOutProperties : PropertiesSerializable<Properties, BenchmarkOutProperties> {
    std::int32_t numMessages = -1;  ///< -1: without end
    float fps = 0.0f;               ///< 0 or less: as fast as possible

    TAVK_MEMBER_LIST(BenchmarkOutProperties, numMessages, fps)
};

/// Properties of the node that turns pipeline events into node states.
struct TAVK_API PipelineEventAggregationProperties : PropertiesSerializable<Properties, PipelineEventAggregationProperties> {
    std::uint32_t aggregationWindowSize = 100;   ///< durations and rates kept per statistic
    std::uint32_t statsUpdateIntervalMs = 1000;  ///< how often the statistics are recomputed, milliseconds
    std::uint32_t eventWaitWindow = 16;          ///< started events kept while their end is awaited
    bool traceOutput = false;  ///< also sends the states periodically on "outTrace" once a repeating request arrives

    TAVK_MEMBER_LIST(PipelineEventAggregationProperties, aggregationWindowSize, statsUpdateIntervalMs, eventWaitWindow,
                     traceOutput)
};

/// Properties of a group of device nodes (composite nodes); carries a placeholder only.
struct TAVK_API DeviceNodeGroupProperties : PropertiesSerializable<Properties, DeviceNodeGroupProperties> {
    std::int32_t dummy = 0;  ///< always 0

    TAVK_MEMBER_LIST(DeviceNodeGroupProperties, dummy)
};

/// Pool settings; an empty member means the setting is not given. JSON form only in use.
struct TAVK_API PoolProperties : PropertiesSerializable<Properties, PoolProperties> {
    std::optional<std::int32_t> numMessages;     ///< messages in the pool
    std::optional<std::int64_t> maxMessageSize;  ///< largest message, bytes
    std::optional<DatatypeEnum> datatype;        ///< the kind of message pooled
    std::optional<ProcessorType> processor;      ///< where the pool lives

    TAVK_MEMBER_LIST(PoolProperties, numMessages, maxMessageSize, datatype, processor)
};

}  // namespace tavk
