#pragma once

#include "tavk/utility/Export.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "tavk/pipeline/datatype/SystemInformation.hpp"

namespace tavk {

/// Temperatures of the blocks of a QRNC4 chip.
struct TAVK_API ChipTemperatureQRNC4 {
    float cpuss = 0.0f;
    float gpuss = 0.0f;
    float mdmss = 0.0f;
    float video = 0.0f;
    float ddr = 0.0f;
    float camera = 0.0f;
    float average = 0.0f;

    TAVK_MEMBER_LIST(ChipTemperatureQRNC4, cpuss, gpuss, mdmss, video, ddr, camera, average)
};

/// Health report of a QRNC4 device. Readings the device cannot take stay at -1. Only its own
/// members travel.
class TAVK_API SystemInformationQRNC4 : public Buffer {
public:
    MemoryInfo ddrMemoryUsage;
    std::int64_t processMemoryUsage = 0;
    CpuUsage cpuAvgUsage;
    CpuUsage processCpuAvgUsage;
    std::vector<CpuUsage> cpuUsages;
    ChipTemperatureQRNC4 chipTemperature;
    double gpuUtilizationPercent = -1.0;
    double dspHvxActivityPercent = -1.0;
    double dspHmxActivityPercent = -1.0;
    double dspQ6LoadKcps = -1.0;
    double powerSystemWatts = -1.0;
    double powerProcessorWatts = -1.0;
    double powerPoeWatts = -1.0;
    double powerTofWatts = -1.0;

    SystemInformationQRNC4() = default;
    ~SystemInformationQRNC4() override;

    void serialize(std::vector<std::uint8_t>& metadata, DatatypeEnum& datatype) const override;
    DatatypeEnum getDatatype() const override { return DatatypeEnum::SystemInformationQRNC4; }
    /// The JSON form, indented, for logs and messages.
    std::string str() const;

    TAVK_MEMBER_LIST(SystemInformationQRNC4, ddrMemoryUsage, processMemoryUsage, cpuAvgUsage, processCpuAvgUsage,
                     cpuUsages, chipTemperature, gpuUtilizationPercent, dspHvxActivityPercent, dspHmxActivityPercent,
                     dspQ6LoadKcps, powerSystemWatts, powerProcessorWatts, powerPoeWatts, powerTofWatts)
};

}  // namespace tavk
