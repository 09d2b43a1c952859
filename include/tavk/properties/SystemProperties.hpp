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
    std::string streamName;
    std::uint32_t maxDataSize = 18482688;
    std::uint32_t numFrames = 8;

    TAVK_MEMBER_LIST(ZiprailInProperties, streamName, maxDataSize, numFrames)
};

/// Device side of a device-to-host link bridge; negative limits mean none.
struct TAVK_API ZiprailOutProperties : PropertiesSerializable<Properties, ZiprailOutProperties> {
    float maxFpsLimit = -1.0f;
    std::string streamName;
    bool metadataOnly = false;
    std::int32_t packetSize = -1;
    std::int32_t bytesPerSecondLimit = -1;

    TAVK_MEMBER_LIST(ZiprailOutProperties, maxFpsLimit, streamName, metadataOnly, packetSize, bytesPerSecondLimit)
};

}  // namespace internal

struct TAVK_API SyncProperties : PropertiesSerializable<Properties, SyncProperties> {
    /// Which timestamp of the inputs is compared.
    enum class TimestampSource : std::uint8_t { DEFAULT = 0, DEVICE = 1, HOST = 2, SYSTEM = 3 };

    std::int64_t syncThresholdNs = 10000000;
    std::int32_t syncAttempts = -1;  ///< -1: no limit
    ProcessorType processor = ProcessorType::LEON_CSS;
    TimestampSource timestampSource = TimestampSource::DEFAULT;

    TAVK_MEMBER_LIST(SyncProperties, syncThresholdNs, syncAttempts, processor, timestampSource)
};

struct TAVK_API MessageDemuxProperties : PropertiesSerializable<Properties, MessageDemuxProperties> {
    ProcessorType processor = ProcessorType::LEON_CSS;

    TAVK_MEMBER_LIST(MessageDemuxProperties, processor)
};

struct TAVK_API GateProperties : PropertiesSerializable<Properties, GateProperties> {
    /// Command in force before the first one arrives; only its three members travel.
    GateControl initialConfig;

    TAVK_MEMBER_LIST(GateProperties, initialConfig)
};

struct TAVK_API SPIInProperties : PropertiesSerializable<Properties, SPIInProperties> {
    std::string streamName;
    std::int32_t busId = 0;
    std::uint32_t maxDataSize = 0;
    std::uint32_t numFrames = 0;

    TAVK_MEMBER_LIST(SPIInProperties, streamName, busId, maxDataSize, numFrames)
};

struct TAVK_API SPIOutProperties : PropertiesSerializable<Properties, SPIOutProperties> {
    std::string streamName;
    std::int32_t busId = 0;

    TAVK_MEMBER_LIST(SPIOutProperties, streamName, busId)
};

/// GPIO number to value, applied at UVC initialisation, stream start and stream stop.
struct TAVK_API UVCProperties : PropertiesSerializable<Properties, UVCProperties> {
    std::unordered_map<std::int32_t, std::int32_t> gpioInit;
    std::unordered_map<std::int32_t, std::int32_t> gpioStreamOn;
    std::unordered_map<std::int32_t, std::int32_t> gpioStreamOff;

    TAVK_MEMBER_LIST(UVCProperties, gpioInit, gpioStreamOn, gpioStreamOff)
};

struct TAVK_API ScriptProperties : PropertiesSerializable<Properties, ScriptProperties> {
    std::string scriptUri;   ///< relative URI of the asset "__script"
    std::string scriptName;  ///< display name
    ProcessorType processor = ProcessorType::LEON_MSS;

    TAVK_MEMBER_LIST(ScriptProperties, scriptUri, scriptName, processor)
};

struct TAVK_API SystemLoggerProperties : PropertiesSerializable<Properties, SystemLoggerProperties> {
    float rateHz = 1.0f;

    TAVK_MEMBER_LIST(SystemLoggerProperties, rateHz)
};

struct TAVK_API BenchmarkInProperties : PropertiesSerializable<Properties, BenchmarkInProperties> {
    std::uint32_t reportEveryNMessages = 50;
    bool attachLatencies = false;
    bool logReportsAsWarnings = true;

    TAVK_MEMBER_LIST(BenchmarkInProperties, reportEveryNMessages, attachLatencies, logReportsAsWarnings)
};

struct TAVK_API BenchmarkOutProperties : PropertiesSerializable<Properties, BenchmarkOutProperties> {
    std::int32_t numMessages = -1;  ///< -1: without end
    float fps = 0.0f;               ///< 0 or less: as fast as possible

    TAVK_MEMBER_LIST(BenchmarkOutProperties, numMessages, fps)
};

struct TAVK_API PipelineEventAggregationProperties : PropertiesSerializable<Properties, PipelineEventAggregationProperties> {
    std::uint32_t aggregationWindowSize = 100;
    std::uint32_t statsUpdateIntervalMs = 1000;
    std::uint32_t eventWaitWindow = 16;
    bool traceOutput = false;

    TAVK_MEMBER_LIST(PipelineEventAggregationProperties, aggregationWindowSize, statsUpdateIntervalMs, eventWaitWindow,
                     traceOutput)
};

/// Properties of a group of device nodes (composite nodes); carries a placeholder only.
struct TAVK_API DeviceNodeGroupProperties : PropertiesSerializable<Properties, DeviceNodeGroupProperties> {
    std::int32_t dummy = 0;

    TAVK_MEMBER_LIST(DeviceNodeGroupProperties, dummy)
};

/// Pool settings; an empty member means the setting is not given. JSON form only in use.
struct TAVK_API PoolProperties : PropertiesSerializable<Properties, PoolProperties> {
    std::optional<std::int32_t> numMessages;
    std::optional<std::int64_t> maxMessageSize;
    std::optional<DatatypeEnum> datatype;
    std::optional<ProcessorType> processor;

    TAVK_MEMBER_LIST(PoolProperties, numMessages, maxMessageSize, datatype, processor)
};

}  // namespace tavk
