#pragma once

#include "tavk/utility/Export.hpp"

#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"
#include "tavk/serialization/MemberList.hpp"

namespace tavk {

/// Result of a benchmark run: message count, period, rate and latencies (seconds).
class TAVK_API BenchmarkReport : public Buffer {
public:
    float fps = 0.0f;                  ///< messages per second over the report's period
    float timeTotal = 0.0f;            ///< length of the report's period, seconds
    float numMessagesReceived = 0.0f;  ///< messages received in the period
    float averageLatency = 0.0f;       ///< mean latency of those messages, seconds
    /// Latency of each message, filled only when the benchmark node is asked to attach them.
    std::vector<float> latencies;

    BenchmarkReport() = default;
    ~BenchmarkReport() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::BenchmarkReport; }

    /// The JSON form, indented, for logs and messages.
    std::string str() const;
    TAVK_MEMBER_LIST(BenchmarkReport, Buffer::sequenceNum, Buffer::ts, Buffer::tsDevice, Buffer::tsSystem, fps,
                     timeTotal, numMessagesReceived, averageLatency, latencies)
};

}  // namespace tavk
