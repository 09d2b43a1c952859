#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/Buffer.hpp"

namespace tavk {

/// Byte counts of one memory.
struct TAVK_API MemoryInfo {
    std::int64_t remaining = 0;  ///< Bytes free.
    std::int64_t used = 0;       ///< Bytes in use.
    std::int64_t total = 0;      ///< Bytes in total.

    TAVK_MEMBER_LIST(MemoryInfo, remaining, used, total)
};

/// Load of a processor averaged over a measurement window of msTime milliseconds.
struct TAVK_API CpuUsage {
    float average = 0.0f;     ///< Average load over the window, as a fraction (1 is fully busy).
    std::int32_t msTime = 0;  ///< Length of the measurement window in milliseconds.

    TAVK_MEMBER_LIST(CpuUsage, average, msTime)
};

/// Temperatures of the regions of a QRNC2 chip.
struct TAVK_API ChipTemperature {
    float css = 0.0f;      ///< CSS region, degrees Celsius.
    float mss = 0.0f;      ///< MSS region, degrees Celsius.
    float upa = 0.0f;      ///< UPA region, degrees Celsius.
    float dss = 0.0f;      ///< DSS region, degrees Celsius.
    float average = 0.0f;  ///< Average of the four readings, degrees Celsius.

    TAVK_MEMBER_LIST(ChipTemperature, css, mss, upa, dss, average)
};

/// Health report of a QRNC2 device. Only its own members travel: a received report keeps a
/// zero sequence number and zero timestamps.
class TAVK_API SystemInformation : public Buffer {
public:
    MemoryInfo ddrMemoryUsage;        ///< DDR memory.
    MemoryInfo cmxMemoryUsage;        ///< CMX (on-chip) memory.
    MemoryInfo leonCssMemoryUsage;    ///< Heap of the Leon CSS processor.
    MemoryInfo leonMssMemoryUsage;    ///< Heap of the Leon MSS processor.
    CpuUsage leonCssCpuUsage;         ///< Load of the Leon CSS processor.
    CpuUsage leonMssCpuUsage;         ///< Load of the Leon MSS processor.
    ChipTemperature chipTemperature;  ///< Chip temperatures.

    SystemInformation() = default;
    ~SystemInformation() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SystemInformation; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(SystemInformation, ddrMemoryUsage, cmxMemoryUsage, leonCssMemoryUsage, leonMssMemoryUsage,
                     leonCssCpuUsage, leonMssCpuUsage, chipTemperature)
};

}  // namespace tavk
